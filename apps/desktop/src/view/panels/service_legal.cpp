/*
 * Builds the Legal card: a disclaimer, a row of four links and a footer. The link widgets are
 * created once from the list and later updated by position from a fresh list, so captions and
 * targets follow the language while the widgets stay. The refresh runs once before the card is
 * returned.
 */
#include <QLayout>
#include <QPointer>
#include <QVBoxLayout>
#include <algorithm>
#include <array>

#include "kestrovane/core/i18n.hpp"
#include "kestrovane/core/version.hpp"
#include "ui/blocks/flow_layout.hpp"
#include "ui/blocks/labels.hpp"
#include "ui/blocks/link.hpp"
#include "ui/blocks/panel_rows.hpp"
#include "view/main_model.hpp"
#include "view/main_view.hpp"
#include "view/panels/service_cards.hpp"
#include "view/panels/service_text.hpp"

#ifndef KESTROVANE_SITE_URL
// The build may set its own site; the licenses page and, unless set separately, the legal notice
// are derived from it.
#define KESTROVANE_SITE_URL "https://kestrovane.app"
#endif
#ifndef KESTROVANE_LEGAL_NOTICE_URL
// Adjacent string literals are joined by the compiler, so the site has to be a quoted literal, not
// an expression, and should not end in a slash, as the path brings its own.
#define KESTROVANE_LEGAL_NOTICE_URL KESTROVANE_SITE_URL "/legal-notice"
#endif

namespace kestrovane::view::panels {

using core::i18n::tr;

namespace {}  // namespace

// Position is what ties an entry to its widget, so keep the order and exactly four entries: with
// fewer, the loops in legal_section would read past the end, and a fifth would not be shown.
std::vector<LegalLink> legal_links() {
    return {
        {"set-terms", std::string(tr("Terms of Use", "Nutzungsbedingungen")), terms_url()},
        {"set-privacy", std::string(tr("Privacy Policy", "Datenschutzerklärung")),
         core::legal::privacy_url()},
        {"set-licenses", std::string(tr("Third-party licenses", "Lizenzen von Drittanbietern")),
         std::string(KESTROVANE_SITE_URL) + "/licenses"},
        {"set-notice", std::string(tr("Legal notice", "Impressum")),
         std::string(KESTROVANE_LEGAL_NOTICE_URL)},
    };
}

std::string legal_footer() {
    // The publisher's notice is a name and reads the same in every language.
    return "Kestrovane " + std::string(core::kVersion) + " · © Kestrovane";
}

PanelSection legal_section(MainView& view) {
    auto* card = new ui::SectionCard({});
    card->setObjectName("legal-section");

    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    QLabel* disclaimer = ui::text_label({}, 12, 400, "#B3B3B3");
    disclaimer->setWordWrap(true);
    column->addWidget(disclaimer);
    auto* links_row = new QWidget;
    auto* wrap = new ui::FlowLayout(16, 8);
    links_row->setLayout(wrap);
    std::array<ui::Link*, 4> links{};
    const std::vector<LegalLink> initial = legal_links();
    for (std::size_t i = 0; i < links.size(); ++i) {
        // The id is given only here; the refresh replaces just the text and the target.
        links[i] = new ui::Link(qs(initial[i].id), qs(initial[i].text), initial[i].url);
        wrap->addWidget(links[i]);
    }
    column->addWidget(links_row);
    QLabel* footer = ui::text_label({}, 11.5, 400, "#7A7A7A");
    footer->setObjectName("legal-footer");
    footer->setWordWrap(true);
    column->addWidget(footer);
    card->add_body(body);

    QPointer<MainView> guard(&view);
    auto refresh = [guard, card, disclaimer, links, footer] {
        if (!guard) return;
        set_label_text(card->title(), qs(tr("Legal", "Rechtliches")));
        set_label_text(
            disclaimer,
            qs(tr("No AI is perfect – you remain responsible for your stream.",
                  "Keine KI ist perfekt – für deinen Stream bleibst du verantwortlich.")));
        // The pages depend on the language too (German terms, localised privacy page).
        const std::vector<LegalLink> now = legal_links();
        for (std::size_t i = 0; i < links.size(); ++i) {
            links[i]->set_text(qs(now[i].text));
            links[i]->set_url(now[i].url);
        }
        set_label_text(footer, qs(legal_footer()));
    };
    refresh();
    return {card, refresh};
}

}  // namespace kestrovane::view::panels
