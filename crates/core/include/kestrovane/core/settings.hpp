#pragma once
// The whole user configuration in one plain record, its debug text, and its TOML file
// `settings.toml` in the settings folder.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kestrovane/core/error.hpp"
#include "kestrovane/core/language.hpp"
#include "kestrovane/core/types.hpp"

namespace kestrovane::core {

// The default category selection: labels 2, 3, 4, 6 and 14 of the full list, in number order.
std::vector<Label> default_labels();

// The user's home folder: $HOME when set and not empty, else the user database; none without.
[[nodiscard]] std::optional<std::string> home_folder();

// The record stores every value unchanged; the ranges in the comments are what the settings panel
// produces, not limits enforced here. Fields are in file and debug-text order.
struct Settings {
    std::optional<SourceId> source;  // none until the user picks one
    Resolution resolution = Resolution::P1080;
    FrameRate frame_rate = FrameRate::Fps60;
    bool protection_enabled = true;
    bool nudity_guard = true;
    DetectorModel model = DetectorModel::Accurate;
    float threshold = 0.3f;  // panel: 0.15 to 0.85
    std::vector<Label> labels = default_labels();
    bool scan_before_show = true;
    bool scene_guard = true;
    std::uint32_t hold_ms = 600;  // panel: 100 to 2000
    float censor_area = 3.0f;     // panel: 0 to 5
    CensorStyle style = CensorStyle::Blur;
    std::array<std::uint8_t, 3> censor_color = {18, 18, 23};  // red, green, blue
    std::optional<std::filesystem::path> censor_image;
    CensorScope scope = CensorScope::Regions;
    float strength = 0.8f;  // 0 to 1
    bool virtual_camera = true;
    std::uint32_t stream_delay_ms = 0;  // panel: 0 to 120 s in 14 steps
    Hotkeys hotkeys;
    bool show_detections = false;
    bool show_preview = true;
    bool text_guard = true;
    std::vector<std::string> text_terms;
    bool text_system_names = true;
    bool text_emails = false;
    bool text_phones = false;
    bool auto_update = true;
    bool discord_presence = true;
    Language language = Language::Auto;
    std::string last_version;
    std::uint32_t accepted_terms = 0;  // 0: first-run notice not accepted

    static constexpr std::size_t kFieldCount = 32;

    static Settings defaults() { return {}; }

    // An independent deep copy (the record owns all its texts and lists).
    [[nodiscard]] Settings clone() const { return *this; }

    // The settings folder: $XDG_CONFIG_HOME/Kestrovane when that is an absolute path, else
    // <home>/.config/Kestrovane, else "./Kestrovane". Reads only the environment and the user
    // database; creates nothing.
    static std::filesystem::path dir();

    // Reads settings.toml from dir(). Never fails: a missing or unreadable file gives the defaults
    // silently; a file that is not valid TOML or holds a wrong value gives the defaults for every
    // field and one warning. Writes nothing.
    static Settings load();

    // Writes the record to settings.toml.tmp in dir() and renames it over settings.toml, so the
    // file is always either the old or the new one.
    [[nodiscard]] Result<void> save() const;

    bool operator==(const Settings&) const = default;
};

// The exact file text that save() writes.
[[nodiscard]] Result<std::string> to_toml(const Settings& settings);

// Parses a file text the way load() does: the record, or the description of the first fault.
[[nodiscard]] Result<Settings> from_toml(std::string_view text);

// Debug text: single-line, or the multi-line layout of the insights report when `pretty`.
std::string debug_text(const Settings& v, bool pretty = false);
std::string debug_text(const Hotkeys& v, bool pretty = false);
std::string debug_text(const SourceId& v, bool pretty = false);
std::string debug_text(const std::optional<SourceId>& v, bool pretty = false);

// A 32-bit float as the shortest decimal that reads back to the same value, with at least one
// digit after the point; exponent form below 1e-4 and from 1e16 on ("1e-5", "1e16").
std::string debug_float(float v);

}  // namespace kestrovane::core
