/*
 * Assembles the settings panel: a scrolling column of fixed width with a title, the cards and, at
 * the end, the engine notices. Each section arrives as a widget paired with a refresh closure; the
 * widgets go into the column's layout and the pairs stay in Parts. The constructor finishes with a
 * first refresh, and later calls to refresh run the closures again from top to bottom. The rounded
 * background is drawn in event, which is why the viewport and the column must stay unfilled.
 */
#include "view/panels/settings_panel.hpp"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>
#include <vector>

#include "ui/blocks/labels.hpp"
#include "ui/color.hpp"
#include "view/main_view.hpp"
#include "view/panels/personal_info.hpp"
#include "view/panels/service_sections.hpp"
#include "view/panels/settings_look.hpp"
#include "view/panels/settings_sections.hpp"
#include "view/panels/settings_widgets.hpp"

namespace kestrovane::view::panels {

namespace {

// In pixels, scroll bar included. After the column's margins of 12 on each side, a row has at most
// 336 to itself, and less while the scroll bar is showing.
constexpr int kWidth = 360;
QString title() { return tr_text("Settings", "Einstellungen"); }

}  // namespace

// Keeps what refresh needs later. The raw pointers do not own: the widgets belong to Qt's parent
// tree once the column is set on the scroll area.
struct SettingsPanel::Parts {
    QWidget* column = nullptr;
    QLabel* title = nullptr;
    std::vector<PanelSection> sections;  // cards and notices, top to bottom
};

SettingsPanel::SettingsPanel(MainView& view, QWidget* parent)
    : QScrollArea(parent), view_(view), parts_(std::make_unique<Parts>()) {
    setObjectName("settings");
    setFixedWidth(kWidth);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::NoFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The column follows the viewport's width, so long hints wrap. That matters because the
    // horizontal bar is switched off and anything wider would be cut off.
    setWidgetResizable(true);
    // The rounded background is painted by the panel itself; the viewport stays see-through.
    viewport()->setAutoFillBackground(false);
    verticalScrollBar()->setStyleSheet(
        "QScrollBar:vertical { background: transparent; width: 8px; margin: 10px 0; }"
        "QScrollBar::handle:vertical { background: #2A2A2A; border-radius: 4px; min-height: 24px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }");

    auto* column = new QWidget;
    column->setObjectName("settings-column");
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(10);
    parts_->column = column;

    parts_->title = ui::text_label(title(), 18, 700, "#FFFFFF");
    parts_->title->setObjectName("settings-title");
    parts_->title->setContentsMargins(4, 6, 4, 2);
    layout->addWidget(parts_->title);

    // The order of these calls is the order on screen and also the order of refreshing. Notices
    // are pushed last so they end up below the cards.
    auto& sections = parts_->sections;
    sections.push_back(output_section(view));
    sections.push_back(detection_section(view));
    sections.push_back(personal_info_section(view));
    sections.push_back(censor_section(view));
    sections.push_back(categories_section(view));
    for (PanelSection& section : service_sections(view)) sections.push_back(std::move(section));
    for (PanelSection& notice : engine_notices(view)) sections.push_back(std::move(notice));
    // Adding a widget to the layout makes it a child of the column, which then deletes it.
    for (const PanelSection& section : sections) layout->addWidget(section.widget);
    // A short column stays at the top instead of spreading its gaps.
    layout->addStretch(1);

    // Comes after the layout is in place, as QScrollArea requires; a layout added later would
    // leave the column invisible. The scroll area takes ownership here.
    setWidget(column);
    // setWidget gives the column an opaque fill; the panel's rounded background must show.
    column->setAutoFillBackground(false);
    // The sections were built with starting values, such as an output window caption that assumes
    // no window. This brings them in line with the view's state before the panel is used.
    refresh();
}

// Defined here because unique_ptr needs the full Parts type to delete it, and that type is
// complete only in this file.
SettingsPanel::~SettingsPanel() = default;

QWidget* SettingsPanel::column() const { return parts_->column; }

// A section may come without a closure; calling an empty one would fail, hence the test.
void SettingsPanel::refresh() {
    set_text(parts_->title, title());
    for (const PanelSection& section : parts_->sections)
        if (section.refresh) section.refresh();
}

bool SettingsPanel::event(QEvent* event) {
    // The scroll area's own paint event (not the viewport's): the rounded panel behind all.
    if (event->type() == QEvent::Paint) {
        // The painter lives only inside this block, so it has finished with the panel before the
        // base class handles the same event.
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(ui::color(kPanelColour));
        painter.drawRoundedRect(QRectF(rect()), 10, 10);
    }
    // Paint events are passed on as well, so the scroll area's own handling still takes place on
    // top of the background.
    return QScrollArea::event(event);
}

}  // namespace kestrovane::view::panels
