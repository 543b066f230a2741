#pragma once

// The service cards one by one, and the pure rules behind their texts. service_sections puts the
// cards in order; each card is built once and its refresh reads the view (settings, recording
// slot, update state, insights status) and the language in effect every time.
//
// Thread rules: UI thread only. The update state is copied under its lock (update_snapshot) and
// read from the copy.

#include <QString>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestrovane/updater/update_state.hpp"
#include "view/form/option_group.hpp"
#include "view/panels/panel_section.hpp"

class QLabel;

namespace kestrovane::view {
class MainView;
}

namespace kestrovane::view::panels {

[[nodiscard]] PanelSection hotkeys_section(MainView& view);
[[nodiscard]] PanelSection discord_section(MainView& view);
[[nodiscard]] PanelSection language_section(MainView& view);
[[nodiscard]] PanelSection updates_section(MainView& view);
[[nodiscard]] PanelSection legal_section(MainView& view);
[[nodiscard]] PanelSection debug_section(MainView& view);

// The language choices in the order of core::Language, each named in its own language and script;
// only "System" is translated.
[[nodiscard]] std::vector<QString> language_labels();
[[nodiscard]] std::vector<form::Option> language_options();

// The Updates card's status line and which button it offers.
struct UpdateLine {
    std::string text;
    std::string colour;    // amber for a failure, else the secondary grey
    bool install = false;  // "Install & restart" (filled) instead of "Check now" (outlined)
    bool operator==(const UpdateLine&) const = default;
};
[[nodiscard]] UpdateLine update_line(const updater::UpdateState& state);

// The Debug card's last line: the outcome of the last insights save, grey when it worked and
// amber when it failed; hidden while there is none.
void show_insights_status(QLabel* line, const std::optional<std::pair<std::string, bool>>& status);

// The Legal card's links in the language in effect.
struct LegalLink {
    std::string id;
    std::string text;
    std::string url;
};
[[nodiscard]] std::vector<LegalLink> legal_links();
// The footer: the product with its version, then the publisher's notice (the same in every
// language).
[[nodiscard]] std::string legal_footer();

}  // namespace kestrovane::view::panels
