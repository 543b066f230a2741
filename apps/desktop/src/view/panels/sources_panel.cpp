/*
 * Builds the sources column once and then keeps it in line with the view. refresh() reads the tab,
 * the permissions, the sources and the stored selection from the view, lets the functions of
 * source_list work out what applies and copies the result into the widgets. Clicks go the other
 * way, as calls on the view through a guarded pointer. Texts are fetched again on refresh, so a
 * language change needs no rebuild. Parts holds plain pointers; Qt's parent tree owns the widgets.
 */
#include "view/panels/sources_panel.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>
#include <string_view>
#include <vector>

#include "kestrovane/core/i18n.hpp"
#include "ui/blocks/clickable.hpp"
#include "ui/blocks/labels.hpp"
#include "ui/blocks/pill_button.hpp"
#include "ui/color.hpp"
#include "ui/icon.hpp"
#include "view/form/option_group.hpp"
#include "view/main_view.hpp"
#include "view/panels/source_banner.hpp"
#include "view/panels/source_list.hpp"
#include "view/panels/source_row.hpp"

namespace kestrovane::view::panels {

namespace {

using core::i18n::tr;

// The length is passed along because a string_view need not end in a zero byte.
QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

void set_text(QLabel* label, const QString& text) {
    if (label->text() != text) label->setText(text);
}

void set_shown(QWidget* widget, bool shown) {
    // Tests the widget's own flag. isVisible() would also be false for a banner whose surrounding
    // block is hidden, though the banner itself is set to show.
    if (widget->isHidden() == shown) widget->setVisible(shown);
}

// The round 32 px refresh button: #2A2A2A under the pointer, its icon violet while a listing
// runs.
class RefreshButton final : public ui::Clickable {
public:
    explicit RefreshButton(std::function<void()> handler) {
        setObjectName("refresh-sources");
        setFixedSize(32, 32);
        setFocusPolicy(Qt::NoFocus);
        set_handler(std::move(handler));
        icon_ = new ui::IconView("refresh", ui::color("#B3B3B3"), 16, this);
        // Centres the 16 px icon in the 32 px button: (32 - 16) / 2 = 8.
        icon_->move(8, 8);
    }
    // Changes the icon's colour only; the button still takes clicks while a listing runs.
    void set_listing(bool listing) {
        icon_->set_icon("refresh", ui::color(listing ? "#8B6CFF" : "#B3B3B3"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (!hovered()) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(ui::color("#2A2A2A"));
        painter.drawEllipse(QRectF(rect()));
    }

private:
    ui::IconView* icon_;
};

// The texts are functions and not constants, so each call gives the wording for the language in
// effect at that time.
QString screen_title() { return qs(tr("Screen recording needed", "Bildschirmaufnahme nötig")); }
QString screen_body() {
    return qs(tr("The X display could not be opened. Start Kestrovane in your desktop session.",
                 "Das X-Display ließ sich nicht öffnen. Starte Kestrovane in deiner "
                 "Desktop-Sitzung."));
}
QString camera_title() { return qs(tr("Camera access needed", "Kamerazugriff nötig")); }
QString camera_body() {
    return qs(tr("The camera cannot be opened. Check that your user is in the video group.",
                 "Die Kamera lässt sich nicht öffnen. Prüfe, ob dein Benutzer in der Gruppe "
                 "video ist."));
}
QString grant_label() { return qs(tr("Grant access", "Zugriff erlauben")); }

// The order must follow the tab values: the constructor picks each label as labels[value], so
// displays stand at 0, windows at 1 and cameras at 2.
std::vector<QString> tab_labels() {
    return {qs(tr("Displays", "Bildschirme")), qs(tr("Windows", "Fenster")),
            qs(tr("Cameras", "Kameras"))};
}

}  // namespace

// The widgets that refresh() and the accessors reach later. The constructor fills in the single
// pointers, so they are used without a null check; the row pool starts empty.
struct SourcesPanel::Parts {
    QLabel* title = nullptr;
    RefreshButton* refresh = nullptr;
    form::OptionGroup* tabs = nullptr;
    QWidget* banner_block = nullptr;
    SourceBanner* screen_banner = nullptr;
    SourceBanner* camera_banner = nullptr;
    QScrollArea* list = nullptr;
    QVBoxLayout* list_column = nullptr;
    // Made as the longest list so far needs them and never dropped; rows past the current
    // tab's entries are hidden.
    std::vector<SourceRow*> rows;
    QLabel* empty_text = nullptr;
};

// Leaves the title blank and the list without rows; the panel shows its real content only after
// the first refresh().
SourcesPanel::SourcesPanel(MainView& view, QWidget* parent)
    : QWidget(parent), view_(view), parts_(std::make_unique<Parts>()) {
    setObjectName("sources");
    setFixedWidth(300);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    auto& p = *parts_;
    // The handlers capture this guard and not the panel or the bare view reference, so a click
    // that comes after the view is gone does nothing.
    QPointer<MainView> guard(&view_);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* top = new QVBoxLayout;
    top->setContentsMargins(16, 16, 16, 10);
    top->setSpacing(14);
    auto* title_row = new QHBoxLayout;
    title_row->setSpacing(0);
    auto* heading = new QHBoxLayout;
    heading->setSpacing(10);
    heading->addWidget(new ui::IconView("video", ui::color("#B3B3B3"), 20), 0, Qt::AlignVCenter);
    p.title = ui::text_label("", 16, 700, "#FFFFFF");
    heading->addWidget(p.title, 0, Qt::AlignVCenter);
    title_row->addLayout(heading);
    title_row->addStretch(1);
    p.refresh = new RefreshButton([guard] {
        if (guard) guard->refresh_sources();
    });
    title_row->addWidget(p.refresh, 0, Qt::AlignVCenter);
    top->addLayout(title_row);

    const auto labels = tab_labels();
    std::vector<form::Option> options;
    for (std::uint8_t value : {kTabDisplays, kTabWindows, kTabCameras})
        options.push_back({value, labels[value]});
    p.tabs = new form::OptionGroup("source-tab", std::move(options), [guard](std::uint8_t value) {
        if (guard) guard->source_tab_chosen(value);
    });
    top->addWidget(p.tabs);
    column->addLayout(top);

    // Both banners share one block so that its 10 px bottom margin goes away with them; hiding
    // only the banners would leave that gap above the list.
    p.banner_block = new QWidget;
    auto* banners = new QVBoxLayout(p.banner_block);
    banners->setContentsMargins(12, 0, 12, 10);
    banners->setSpacing(0);
    p.screen_banner = banner(screen_title(), screen_body(),
                             ui::accent_button("grant-screen", grant_label(), [guard] {
                                 if (guard) guard->grant_screen_clicked();
                             }));
    p.camera_banner = banner(camera_title(), camera_body(),
                             ui::accent_button("grant-camera", grant_label(), [guard] {
                                 if (guard) guard->grant_camera_clicked();
                             }));
    banners->addWidget(p.screen_banner);
    banners->addWidget(p.camera_banner);
    p.banner_block->hide();
    column->addWidget(p.banner_block);

    p.list = new QScrollArea;
    p.list->setObjectName("source-list");
    p.list->setFrameShape(QFrame::NoFrame);
    p.list->setFocusPolicy(Qt::NoFocus);
    p.list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    p.list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The content follows the viewport's width, so long names are cut inside their rows instead of
    // being hidden past an edge that can't be scrolled to.
    p.list->setWidgetResizable(true);
    // With no minimum and an ignored height hint, a long list doesn't push the panel taller. The
    // list takes the height left over in the column and scrolls.
    p.list->setMinimumHeight(0);
    p.list->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
    auto* content = new QWidget;
    p.list_column = new QVBoxLayout(content);
    p.list_column->setContentsMargins(8, 0, 8, 10);
    p.list_column->setSpacing(0);
    p.empty_text = ui::text_label("", 13, 400, "#B3B3B3");
    p.empty_text->setContentsMargins(12, 12, 12, 12);
    p.empty_text->setWordWrap(true);
    p.empty_text->hide();
    // The empty text and the stretch stay at the end of this column; refresh() inserts the rows
    // above them.
    p.list_column->addWidget(p.empty_text);
    // Takes up the height below the rows, so a short list stays at the top.
    p.list_column->addStretch(1);
    p.list->setWidget(content);
    // The panel's own fill shows through; the scroll area would paint the window's black.
    p.list->viewport()->setAutoFillBackground(false);
    // Has to come after setWidget, which turns this property on for the widget it is given.
    content->setAutoFillBackground(false);
    column->addWidget(p.list, 1);
}

// Defined where Parts is complete, which unique_ptr needs in order to delete it.
SourcesPanel::~SourcesPanel() = default;

void SourcesPanel::refresh() {
    auto& p = *parts_;
    const std::uint8_t tab = view_.source_tab();
    const bool listing = view_.listing_sources();

    set_text(p.title, qs(core::i18n::tr("Sources", "Quellen")));
    p.refresh->set_listing(listing);
    p.tabs->refresh(tab, tab_labels());

    const PermissionBanner which =
        permission_banner(tab, view_.screen_access(), view_.camera_access());
    // Only the banner about to show gets new texts; a hidden one may keep those of an earlier
    // language until it is needed.
    if (which == PermissionBanner::Screen) {
        p.screen_banner->set_texts(screen_title(), screen_body());
        p.screen_banner->button()->set_label(grant_label());
    } else if (which == PermissionBanner::Camera) {
        p.camera_banner->set_texts(camera_title(), camera_body());
        p.camera_banner->button()->set_label(grant_label());
    }
    set_shown(p.screen_banner, which == PermissionBanner::Screen);
    set_shown(p.camera_banner, which == PermissionBanner::Camera);
    set_shown(p.banner_block, which != PermissionBanner::None);

    // The stored source may belong to another tab, in which case no row here is marked.
    const auto rows = source_rows(sources_of_kind(view_.sources(), tab), view_.settings().source);
    QPointer<MainView> guard(&view_);
    // Grows the pool to the number of entries: with 2 rows and 5 entries, rows 2, 3 and 4 are
    // made. Each goes in at its own number, which places it after the earlier rows and before the
    // empty text.
    while (p.rows.size() < rows.size()) {
        auto* row = new SourceRow(p.rows.size(), [guard](const core::SourceId& id) {
            if (guard) guard->source_row_clicked(id);
        });
        p.list_column->insertWidget(static_cast<int>(p.rows.size()), row);
        p.rows.push_back(row);
    }
    // With 5 rows in the pool and 3 entries, rows 0 to 2 are filled and rows 3 and 4 hidden. A row
    // is filled before it is shown, so it doesn't reappear with an old entry; a hidden one keeps
    // its last id and texts until then.
    for (std::size_t n = 0; n < p.rows.size(); ++n) {
        if (n < rows.size()) p.rows[n]->set(rows[n]);
        set_shown(p.rows[n], n < rows.size());
    }

    // While a listing runs, a tab without entries shows neither rows nor text, because it isn't
    // known yet that nothing will be found.
    const bool empty = rows.empty() && !listing;
    if (empty) set_text(p.empty_text, qs(empty_list_text(tab)));
    set_shown(p.empty_text, empty);
}

QLabel* SourcesPanel::empty_text() const { return parts_->empty_text; }
SourceBanner* SourcesPanel::screen_banner() const { return parts_->screen_banner; }
SourceBanner* SourcesPanel::camera_banner() const { return parts_->camera_banner; }

// Leaves out the pool's spare rows. Because isHidden() ignores the parents, the result is the same
// while the window itself isn't on screen.
std::vector<SourceRow*> SourcesPanel::shown_rows() const {
    std::vector<SourceRow*> shown;
    for (auto* row : parts_->rows)
        if (!row->isHidden()) shown.push_back(row);
    return shown;
}

void SourcesPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ui::color("#121212"));
    // Fills the panel's whole area with rounded corners, beneath the heading, the tabs and the
    // list.
    painter.drawRoundedRect(QRectF(rect()), 10, 10);
}

}  // namespace kestrovane::view::panels
