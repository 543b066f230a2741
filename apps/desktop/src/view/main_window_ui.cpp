/*
 * Builds the main window's widget tree once and then keeps it in step with a MainModel. The
 * constructor stacks header bar, body and status header in the view and lays the first-run notice
 * over them; the build functions store the pointers that apply() later writes through. apply()
 * compares each part of the new model with the copy kept from the last call and updates the
 * widgets where the two differ, while the translated texts are gone through on every call. Clicks
 * travel the other way: the handlers call MainView or the shell, and the widgets change only when
 * a new model is applied.
 */
#include "view/main_window_ui.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "kestrovane/core/i18n.hpp"
#include "kestrovane/core/version.hpp"
#include "shell/shell.hpp"
#include "ui/blocks/badge.hpp"
#include "ui/blocks/header_button.hpp"
#include "ui/blocks/labels.hpp"
#include "ui/blocks/link.hpp"
#include "ui/blocks/notice_point.hpp"
#include "ui/blocks/pill_button.hpp"
#include "ui/blocks/status_row.hpp"
#include "ui/blocks/surfaces.hpp"
#include "ui/color.hpp"
#include "ui/font.hpp"
#include "ui/icon.hpp"
#include "view/main_view.hpp"
#include "view/panels/settings_panel.hpp"
#include "view/panels/sources_panel.hpp"

namespace kestrovane::view {

namespace {

QString qs(std::string_view text) {
    // The length is passed along because a string_view need not end in a null byte. The bytes are
    // read as UTF-8, which the umlauts in the German texts rely on.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Cheap when nothing changed: the text is compared before the label relays itself out.
void set_text(QLabel* label, std::string_view text) {
    const QString wanted = qs(text);
    if (label->text() != wanted) label->setText(wanted);
}

// Converts the model's strings to QString. The values are matched by position, so their order has
// to follow what HeaderButtonLook expects.
ui::HeaderButtonLook button_look(const HeaderButtonModel& m) {
    return {m.icon, qs(m.label), qs(m.state_text), qs(m.key_cap), m.on, m.on_colour};
}

}  // namespace

// --- first-run notice ----------------------------------------------------------------------

TermsOverlay::TermsOverlay(MainView& view) : QWidget(&view) {
    setObjectName("terms-overlay");
    setAttribute(Qt::WA_Hover);
    setMouseTracking(true);
    // The notice is a child of the view but not part of its layout, so nothing else sizes it: it
    // takes the view's size here and follows later resizes through the event filter installed
    // below.
    setGeometry(view.rect());
    view.installEventFilter(this);

    auto* dialog = new ui::RoundedPanel("#121212", 12);
    // The fixed width leaves 460 - 24 - 24 = 412 pixels for the texts, so the wrapped consent line
    // grows in height and not in width.
    dialog->setFixedWidth(460);
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(14);
    // Built empty; retranslate() fills in every text.
    title_ = ui::text_label("", 20, 700, "#FFFFFF");
    column->addWidget(title_);
    // The reference matters: each new widget is stored in points_ itself. With a copy the array
    // would stay null and retranslate() would dereference null pointers.
    for (auto& point : points_) {
        point = new ui::NoticePoint("");
        column->addWidget(point);
    }
    consent_ = ui::text_label("", 12.5, 400, "#B3B3B3");
    consent_->setWordWrap(true);
    column->addWidget(consent_);

    auto* links = new QHBoxLayout;
    links->setSpacing(16);
    terms_link_ = new ui::Link("terms-link", "", terms_url());
    privacy_link_ = new ui::Link("privacy-link", "", core::legal::privacy_url());
    links->addWidget(terms_link_);
    links->addWidget(privacy_link_);
    links->addStretch(1);
    column->addLayout(links);

    auto* actions = new QHBoxLayout;
    actions->setContentsMargins(0, 6, 0, 0);
    actions->setSpacing(10);
    actions->addStretch(1);
    // The QPointer turns null when the view is destroyed, so a click handler that runs after that
    // does nothing instead of using a dangling reference.
    QPointer<MainView> guard(&view);
    quit_ = ui::outline_button("terms-quit", "", [guard] {
        if (guard) shell::quit();
    });
    actions->addWidget(quit_);
    accept_ = ui::accent_button("terms-accept", "", [guard] {
        if (guard) guard->accept_terms();
    });
    actions->addWidget(accept_);
    column->addLayout(actions);
    // Has to come after every text widget, link and button exists, because retranslate() uses all
    // of those pointers without checking them.
    retranslate();

    // Stretches on all four sides keep the dialog centred at any size. Joining this layout also
    // makes the dialog, created without a parent, a child of the notice.
    auto* outer = new QVBoxLayout(this);
    outer->addStretch(1);
    auto* middle = new QHBoxLayout;
    middle->addStretch(1);
    middle->addWidget(dialog);
    middle->addStretch(1);
    outer->addLayout(middle);
    outer->addStretch(1);
    raise();
}

// Runs from the constructor and again on each MainWindowUi::apply(), so a language change arrives
// without rebuilding the notice. The labels go through set_text(), which leaves an unchanged label
// alone.
void TermsOverlay::retranslate() {
    using core::i18n::tr;
    set_text(title_, tr("Before you start", "Bevor du loslegst"));
    set_text(points_[0]->label(),
             tr("Kestrovane helps you hide nudity, but no AI is perfect. It can miss things or "
                "censor too much.",
                "Kestrovane hilft dir, Nacktheit zu verdecken, aber keine KI ist perfekt. Sie "
                "kann etwas übersehen oder zu viel zensieren."));
    set_text(points_[1]->label(),
             tr("You are responsible for what you stream. Check your output and keep the "
                "blackout hotkey ready.",
                "Für deinen Stream bist du selbst verantwortlich. Prüfe dein Bild und halte den "
                "Schwarzbild-Hotkey bereit."));
    set_text(points_[2]->label(),
             tr("Kestrovane is free and comes without any guarantee that your stream follows "
                "platform rules.",
                "Kestrovane ist kostenlos und ohne Garantie, dass dein Stream die "
                "Plattformregeln einhält."));
    set_text(consent_,
             tr("By clicking Accept, you agree to the Terms of Use and the Privacy Policy.",
                "Mit Akzeptieren stimmst du den Nutzungsbedingungen und der "
                "Datenschutzerklärung zu."));
    terms_link_->set_text(qs(tr("Terms of Use", "Nutzungsbedingungen")));
    // The address is set together with the text so that the link never shows one language and
    // opens the page of another.
    terms_link_->set_url(terms_url());
    privacy_link_->set_text(qs(tr("Privacy Policy", "Datenschutzerklärung")));
    privacy_link_->set_url(core::legal::privacy_url());
    quit_->set_label(qs(tr("Quit", "Beenden")));
    accept_->set_label(qs(tr("Accept", "Akzeptieren")));
}

// Only watches the view. The event is passed on to the base class and not consumed, so the view
// still handles its own resize.
bool TermsOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        // By the time the resize event arrives, rect() already has the new size. It starts at 0,0,
        // which is what a child's geometry needs; the parent's geometry() would carry the window's
        // position along.
        setGeometry(parentWidget()->rect());
        raise();
    }
    return QWidget::eventFilter(watched, event);
}

bool TermsOverlay::event(QEvent* event) {
    switch (event->type()) {
        // Everything a pointer does over the notice ends here instead of reaching the view.
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
            // The order matters: QWidget's default mouse handling marks the event as ignored, and
            // Qt would then offer it to the parent. Accepting it afterwards overrides that. Events
            // that the dialog's children ignore climb up to this point and stop here too.
            QWidget::event(event);
            event->accept();
            return true;
        default:
            return QWidget::event(event);
    }
}

void TermsOverlay::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // 0.72 * 255 = 183.6, rounded to an alpha of 184, so the view stays faintly visible behind the
    // dialog.
    painter.fillRect(rect(), QColor(0, 0, 0, qRound(0.72 * 255)));
}

// --- the main window -----------------------------------------------------------------------

MainWindowUi::MainWindowUi(MainView& view) : view_(view) {
    // Without this flag a plain child widget does not paint its palette's Window colour, and the
    // black set below would have no effect when the view is embedded in another widget.
    view.setAutoFillBackground(true);
    QPalette palette = view.palette();
    palette.setColor(QPalette::Window, ui::color("#000000"));
    palette.setColor(QPalette::WindowText, ui::color("#FFFFFF"));
    view.setPalette(palette);
    view.setFont(ui::font(13, 400));
    view.setFocusPolicy(Qt::StrongFocus);

    auto* root = new QVBoxLayout(&view);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->addWidget(build_header_bar());
    // Only the body has a stretch factor, so it takes the height the two bars leave. In a view 800
    // high that is 800 - 44 - (76 + 8) = 672.
    root->addWidget(build_body(), 1);
    root->addWidget(build_status_header());

    // Created after the other children, so it starts above them in the stacking order.
    overlay_ = new TermsOverlay(view);
    // Decides visibility until the first apply(); from then on the model's show_terms does.
    overlay_->setVisible(view.settings().accepted_terms == 0);
}

QWidget* MainWindowUi::build_header_bar() {
    auto* bar = new QWidget;
    bar->setObjectName("header-bar");
    bar->setFixedHeight(44);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(14, 0, 14, 0);
    row->setSpacing(0);

    auto* brand = new QHBoxLayout;
    brand->setSpacing(8);
    brand->addWidget(new ui::SvgView("brand/mark.svg", 22), 0, Qt::AlignVCenter);
    brand->addWidget(ui::text_label("Kestrovane", 15, 700, "#FFFFFF"), 0, Qt::AlignVCenter);
    row->addLayout(brand);
    row->addStretch(1);

    auto* right = new QHBoxLayout;
    right->setSpacing(10);
    badge_ = new ui::Badge("update-badge");
    // Hidden until apply() receives a model that carries a badge.
    badge_->hide();
    QPointer<MainView> guard(&view_);
    // Attached in every state that shows the badge; installing acts only on an available update.
    badge_->set_handler([guard] {
        if (guard) guard->install_update();
    });
    right->addWidget(badge_, 0, Qt::AlignVCenter);
    auto* version = ui::text_label("v" + qs(core::kVersion), 12, 400, "#7A7A7A");
    version->setObjectName("version");
    right->addWidget(version, 0, Qt::AlignVCenter);
    row->addLayout(right);
    return bar;
}

QWidget* MainWindowUi::build_body() {
    auto* body = new QWidget;
    body->setObjectName("body");
    body->setMinimumHeight(0);
    // Ignoring the vertical size hint keeps tall content in the panels or the card from dictating
    // the window's height.
    body->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
    auto* row = new QHBoxLayout(body);
    row->setContentsMargins(8, 0, 8, 8);
    row->setSpacing(8);

    // The side columns have fixed widths; the preview card takes the rest.
    sources_slot_ = new QWidget;
    sources_slot_->setObjectName("sources-slot");
    sources_slot_->setFixedWidth(300);
    auto* sources_column = new QVBoxLayout(sources_slot_);
    sources_column->setContentsMargins(0, 0, 0, 0);
    // Both panels get the view itself, not a part of the model. apply() does not touch them;
    // refresh_panels() does.
    sources_panel_ = new panels::SourcesPanel(view_);
    sources_column->addWidget(sources_panel_);
    settings_slot_ = new QWidget;
    settings_slot_->setObjectName("settings-slot");
    settings_slot_->setFixedWidth(360);
    auto* settings_column = new QVBoxLayout(settings_slot_);
    settings_column->setContentsMargins(0, 0, 0, 0);
    settings_panel_ = new panels::SettingsPanel(view_);
    settings_column->addWidget(settings_panel_);

    auto* card = new ui::PreviewCard;
    card->setObjectName("preview-card");
    // The card ignores its content's size hints, so a long source name or a large preview cannot
    // push the side columns outwards.
    card->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* title_row = new QVBoxLayout;
    title_row->setContentsMargins(24, 24, 24, 18);
    title_row->setSpacing(6);
    live_preview_ = ui::text_label("", 12, 700, "#FFFFFF");
    title_row->addWidget(live_preview_);
    source_name_ = new ui::ElidedLabel("", 34, 800, "#FFFFFF");
    source_name_->setObjectName("source-name");
    title_row->addWidget(source_name_);
    info_line_ = ui::text_label("", 13, 400, "#B3B3B3");
    info_line_->setObjectName("info-line");
    info_line_->setWordWrap(true);
    // With the width hint ignored, a long line wraps inside the card instead of widening it.
    info_line_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    title_row->addWidget(info_line_);
    column->addLayout(title_row);

    preview_area_ = new QWidget;
    preview_area_->setObjectName("preview-area");
    preview_area_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    auto* area = new QVBoxLayout(preview_area_);
    area->setContentsMargins(24, 0, 24, 24);
    // The view may have no preview, in which case the area stays empty. Otherwise adding it to the
    // layout makes it a child of this area, so it is deleted together with the widget tree.
    if (auto* preview = view_.preview()) {
        preview->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
        area->addWidget(preview);
    }
    column->addWidget(preview_area_, 1);

    // Columns, gaps and margins take 300 + 360 + 2 * 8 + 2 * 8 = 692 pixels, so a window 1280 wide
    // leaves 588 for the card.
    row->addWidget(sources_slot_);
    row->addWidget(card, 1);
    row->addWidget(settings_slot_);
    return body;
}

QWidget* MainWindowUi::build_status_header() {
    auto* outer = new QWidget;
    outer->setObjectName("status-header");
    auto* margin = new QVBoxLayout(outer);
    margin->setContentsMargins(8, 0, 8, 8);
    auto* bar = new ui::RoundedPanel("#121212", 10);
    bar->setFixedHeight(76);
    margin->addWidget(bar);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 0, 12, 0);
    row->setSpacing(16);

    // The state block and the figures share what the buttons leave, alike, down to nothing.
    auto* state = new QWidget;
    state->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* state_row = new QHBoxLayout(state);
    state_row->setContentsMargins(0, 0, 0, 0);
    state_row->setSpacing(12);
    state_square_ = new ui::StateSquare;
    state_row->addWidget(state_square_, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    state_title_ = ui::text_label("", 16, 700, "#B3B3B3");
    state_title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    state_subtitle_ = new ui::ElidedLabel("", 12, 400, "#B3B3B3");
    texts->addStretch(1);
    texts->addWidget(state_title_);
    texts->addWidget(state_subtitle_);
    texts->addStretch(1);
    state_row->addLayout(texts, 1);
    row->addWidget(state, 1);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    QPointer<MainView> guard(&view_);
    for (const char* id : {"btn-protection", "btn-blackout", "btn-dump"}) {
        // Starts with an empty look; icon, label and state arrive with the first apply().
        auto* button = new ui::HeaderButton(id, {});
        const std::string key = id;
        // The value handed on is what the button showed when it was clicked.
        button->set_handler([guard, button, key] {
            if (!guard) return;
            if (key == "btn-protection") {
                guard->toggle_protection(button->look().on);
            } else if (key == "btn-blackout") {
                guard->toggle_blackout(button->look().on);
            } else {
                guard->dump_delay();
            }
        });
        // These ids are the link to the model: apply() finds the widget for a button entry through
        // the same string, so an id has to change in both places.
        buttons_[key] = button;
        buttons->addWidget(button, 0, Qt::AlignVCenter);
    }
    // Indexing a map with an unknown key would insert a null pointer, so this id must be one of
    // those in the loop above.
    buttons_["btn-dump"]->hide();
    row->addLayout(buttons);

    auto* figures = new QWidget;
    figures->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* figure_row = new QHBoxLayout(figures);
    figure_row->setContentsMargins(0, 0, 0, 0);
    figure_row->setSpacing(18);
    figure_row->addStretch(1);
    // Stored by reference, as position decides which figure of the model a row shows.
    for (auto& figure : figures_) {
        figure = new ui::StatusRow("", "", "#FFFFFF");
        figure_row->addWidget(figure, 0, Qt::AlignVCenter);
    }
    row->addWidget(figures, 1);
    return outer;
}

// Returns null for an unknown id. Using find() keeps the lookup from adding an entry to the map.
ui::HeaderButton* MainWindowUi::button(const std::string& id) const {
    const auto it = buttons_.find(id);
    return it == buttons_.end() ? nullptr : it->second;
}

void MainWindowUi::apply(const MainModel& model) {
    // applied_ starts as a default model that was never shown. A first model equal to it in some
    // part would be skipped by the comparisons, so the first call updates everything.
    const bool all = first_apply_;
    first_apply_ = false;
    // Runs outside the comparisons because a language change alone need not alter any part of the
    // model compared below.
    retranslate();

    if (all || model.badge != applied_.badge) {
        if (model.badge) {
            const auto& b = *model.badge;
            badge_->set_look(
                {qs(b.label), b.background, b.hover_background, b.foreground, b.clickable});
        }
        // When the badge goes away only its visibility changes; the old look stays in the hidden
        // widget until another badge replaces it.
        badge_->setVisible(model.badge.has_value());
    }
    if (all || model.source_title != applied_.source_title) {
        source_name_->set_text(qs(model.source_title));
    }
    if (all || model.info_line != applied_.info_line) info_line_->setText(qs(model.info_line));

    if (all || model.header != applied_.header) {
        const auto& h = model.header;
        state_square_->set(h.icon, h.accent, h.badge);
        state_title_->setText(qs(h.title));
        ui::set_text_colour(state_title_, h.accent);
        state_subtitle_->set_text(qs(h.subtitle));
    }

    if (all || model.buttons != applied_.buttons) {
        // The dump button is shown only while the model lists it. With just protection and
        // blackout in the list the flag stays false and the button is hidden; the other two are
        // never hidden here.
        bool dump_shown = false;
        for (const auto& m : model.buttons) {
            auto* button = this->button(m.id);
            if (!button) continue;
            button->set_look(button_look(m));
            if (m.id == "btn-dump") dump_shown = true;
        }
        buttons_["btn-dump"]->setVisible(dump_shown);
    }

    if (all || model.figures != applied_.figures) {
        // Stops at the shorter of the two lists. A row without a matching figure keeps what it
        // showed before.
        for (std::size_t i = 0; i < figures_.size() && i < model.figures.size(); ++i) {
            const auto& f = model.figures[i];
            figures_[i]->set(qs(f.label), qs(f.value), f.colour);
        }
    }

    if (all || model.show_terms != applied_.show_terms) {
        overlay_->setVisible(model.show_terms);
        if (model.show_terms) overlay_->raise();
    }
    // Has to stay last: the comparisons above need the previous model, and storing the new one
    // earlier would make every part look unchanged.
    applied_ = model;
}

// The notice is translated even while hidden, so it has the right language whenever it is shown.
void MainWindowUi::retranslate() {
    set_text(live_preview_, core::i18n::tr("LIVE PREVIEW", "LIVE-VORSCHAU"));
    overlay_->retranslate();
}

void MainWindowUi::refresh_panels() {
    sources_panel_->refresh();
    settings_panel_->refresh();
}

}  // namespace kestrovane::view
