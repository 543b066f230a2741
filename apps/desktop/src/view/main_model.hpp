#pragma once

// What the main window shows, computed from plain copies of the view state. Nothing here touches
// a widget or a lock, so every rule of the window can be checked from a table of inputs.
// Colours are palette texts ("#RRGGBB" or "#RRGGBBAA"), turned into QColors only by the widgets.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kestrovane/core/settings.hpp"
#include "kestrovane/core/types.hpp"
#include "kestrovane/engine/shared.hpp"
#include "kestrovane/updater/update_state.hpp"

namespace kestrovane::view {

// The view state one render reads.
struct ViewInputs {
    const core::Settings& settings;
    const std::vector<core::SourceInfo>& sources;
    const engine::Stats& stats;
    const engine::Status& status;
    bool blackout = false;
};

// --- shared rules ----------------------------------------------------------------------------

// The first listed source with the chosen id; none when nothing is chosen or it is not listed.
const core::SourceInfo* selected_entry(const std::optional<core::SourceId>& source,
                                       const std::vector<core::SourceInfo>& sources);
// A source is chosen and listed.
bool source_present(const core::Settings& settings, const std::vector<core::SourceInfo>& sources);
// The text check has something to look for.
bool text_check_active(const core::Settings& settings);
// "Off" below a second, "+N s" below a minute, "+M:SS min" from there.
std::string delay_label(std::uint32_t ms);
// The terms page in the current language.
std::string terms_url();

// --- header bar ------------------------------------------------------------------------------

struct UpdateBadgeModel {
    std::string label;
    std::string background;
    std::string hover_background;  // empty: no hover look
    std::string foreground;        // label and icon
    bool clickable = false;        // pointing hand; only Available installs
    bool operator==(const UpdateBadgeModel&) const = default;
};

// None while there is nothing to say (and for Failed until a check has run).
std::optional<UpdateBadgeModel> update_badge_model(const updater::UpdateState& state,
                                                   bool has_last_update_check);

// --- preview card ----------------------------------------------------------------------------

// The selected entry's name, or "No source".
std::string source_title(const core::SourceInfo* entry);
std::string info_line(const core::Settings& settings, const core::SourceInfo* entry,
                      float delay_buffered_s, bool delay_live);

// --- status header ---------------------------------------------------------------------------

struct HeaderState {
    int row = 0;  // 1 to 7: the first matching rule
    std::string title;
    std::string subtitle;
    std::string icon;
    std::string accent;
    std::string badge;
    bool operator==(const HeaderState&) const = default;
};

// The AI is still getting ready for a check that is switched on.
bool still_loading(const core::Settings& settings, const engine::Status& status);
HeaderState header_state(const ViewInputs& in);

struct Figure {
    std::string label;
    std::string value;
    std::string colour;
    bool operator==(const Figure&) const = default;
};

std::string ai_figure(const core::Settings& settings, const engine::Stats& stats,
                      const engine::Status& status);
Figure camera_figure(engine::VcamState vcam);
// Output, AI, Latency, Camera (left to right).
std::vector<Figure> status_figures(const ViewInputs& in);

struct HeaderButtonModel {
    std::string id;
    std::string icon;
    std::string label;
    std::string state_text;
    std::string key_cap;  // empty: no key cap
    bool on = false;
    std::string on_colour;
    bool operator==(const HeaderButtonModel&) const = default;
};

// btn-protection, btn-blackout and, only while a stream delay is set, btn-dump.
std::vector<HeaderButtonModel> status_buttons(const ViewInputs& in);

// --- the whole window ------------------------------------------------------------------------

struct MainModel {
    std::optional<UpdateBadgeModel> badge;
    std::string source_title;
    std::string info_line;
    HeaderState header;
    std::vector<HeaderButtonModel> buttons;
    std::vector<Figure> figures;
    bool show_terms = false;
    bool operator==(const MainModel&) const = default;
};

MainModel main_model(const ViewInputs& in, const updater::UpdateState& update,
                     bool has_last_update_check);

}  // namespace kestrovane::view
