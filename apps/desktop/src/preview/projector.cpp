/*
 * Builds the output window: a black top-level widget whose layout lets one bare Preview fill it.
 * open_output_window sizes, centres and shows it, and reports failure if no native window came of
 * it. The view and its preview share the engine state, and the view's destructor clears output_on.
 */
#include "preview/projector.hpp"

#include <QGuiApplication>
#include <QPalette>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>
#include <cmath>

#include "kestrovane/core/i18n.hpp"
#include "ui/color.hpp"

namespace kestrovane::projector {

ProjectorView::ProjectorView(std::shared_ptr<engine::Shared> shared, float aspect, QWidget* parent)
    : QWidget(parent, Qt::Window), shared_(std::move(shared)) {
    // Closing deletes the view, so it must live on the heap, and a plain pointer to it dangles
    // after the close.
    setAttribute(Qt::WA_DeleteOnClose);
    const std::string_view title = core::i18n::tr("Kestrovane Output", "Kestrovane Ausgabe");
    setWindowTitle(QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size())));
    setMinimumSize(kMinWidth, kMinHeight);

    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, ui::color("#000000"));
    setPalette(palette);
    setAutoFillBackground(true);

    preview::Look look;
    look.aspect = aspect;
    look.mode = preview::kModeLive;
    look.show_detections = false;
    look.has_source = true;
    look.bare = true;
    // The parameter was moved from in the initializer list, so the member is passed on.
    preview_ = new preview::Preview(shared_, look, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(preview_);
    // Ctrl+Q works here through the main window's application-wide action: a second action on
    // the same keys would make Qt treat the shortcut as ambiguous and fire neither.
}

ProjectorView::~ProjectorView() {
    if (shared_) shared_->output_on.store(false, std::memory_order_relaxed);
}

core::Result<ProjectorView*> open_output_window(std::shared_ptr<engine::Shared> shared,
                                                float aspect) {
    // An aspect of 16:9 gives 1280 by 720, and 4:3 gives 960 by 720.
    const int width = static_cast<int>(std::lround(aspect * kWindowHeight));
    QRect bounds(0, 0, width, kWindowHeight);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        bounds.moveCenter(screen->geometry().center());

    auto* view = new ProjectorView(std::move(shared), aspect);
    view->setGeometry(bounds);
    view->show();
    // show() creates the native window, so a null handle is only meaningful after it.
    if (view->windowHandle() == nullptr) {
        // The widget still goes through its destructor, which clears the flag again.
        delete view;
        return core::fail("kein Fenster vom Fenstersystem");
    }
    view->raise();
    view->activateWindow();
    return view;
}

}  // namespace kestrovane::projector
