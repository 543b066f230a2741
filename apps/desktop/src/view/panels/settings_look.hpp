#pragma once

// What the settings panel shows for a given state, apart from any widget: which pieces appear,
// their texts in the language in effect and their colours. The sections apply these on every
// refresh, so the rules can be checked without a window.
//
// Thread rules: UI thread only (the texts go through i18n::tr, which reads the language in
// effect).

#include <QString>
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "kestrovane/core/settings.hpp"
#include "kestrovane/core/types.hpp"
#include "kestrovane/engine/shared.hpp"

namespace kestrovane::view::panels {

// The panel's own palette.
inline constexpr const char* kPanelColour = "#121212";
inline constexpr const char* kInsetColour = "#2A2A2A";
inline constexpr const char* kDimGrey = "#7A7A7A";
inline constexpr const char* kGrey = "#B3B3B3";
inline constexpr const char* kGreen = "#1ED760";
inline constexpr const char* kAmber = "#FFB547";
inline constexpr const char* kRed = "#FF4D5E";
inline constexpr const char* kAmberTint = "#FFB54724";
inline constexpr const char* kRedTint = "#FF4D5E29";

// The censor colours offered, in order; the first is the default censor colour.
inline constexpr std::array<std::array<std::uint8_t, 3>, 8> kSwatchPalette{{
    {0x12, 0x12, 0x17},
    {0xF5, 0xF5, 0xF7},
    {0x7C, 0x5C, 0xFF},
    {0xFF, 0x3B, 0x5C},
    {0xFF, 0x95, 0x00},
    {0xFF, 0xD6, 0x0A},
    {0x30, 0xD1, 0x58},
    {0x0A, 0x84, 0xFF},
}};

// The body parts the panel offers, in order; the other detector classes are never offered.
inline constexpr std::array<core::Label, 10> kCategories{
    core::Label::FemaleBreastExposed,
    core::Label::FemaleGenitaliaExposed,
    core::Label::MaleGenitaliaExposed,
    core::Label::ButtocksExposed,
    core::Label::AnusExposed,
    core::Label::FemaleBreastCovered,
    core::Label::FemaleGenitaliaCovered,
    core::Label::ButtocksCovered,
    core::Label::MaleBreastExposed,
    core::Label::BellyExposed,
};

// tr() as a QString.
[[nodiscard]] QString tr_text(std::string_view english, std::string_view german);
[[nodiscard]] QString qstring(std::string_view text);

// --- Output --------------------------------------------------------------------------------
// Any delay but 0 asks for the audio note, also one the slider cannot produce.
[[nodiscard]] bool shows_delay_note(const core::Settings& settings);
[[nodiscard]] QString delay_note_text();
// The camera set-up box: wanted but not connected.
[[nodiscard]] bool shows_install_box(const core::Settings& settings, const engine::Status& status);
[[nodiscard]] const char* install_status_colour(bool ok);
[[nodiscard]] QString output_window_caption(bool open);

// --- Detection -----------------------------------------------------------------------------
[[nodiscard]] QString nudity_hint(bool on);
[[nodiscard]] QString model_hint(core::DetectorModel model);
// A failed scene check reads as ready here: its failure is the scene notice's to report.
[[nodiscard]] QString scene_hint(const core::Settings& settings, const engine::Status& status);

// --- Censor --------------------------------------------------------------------------------
// The block between Style and Area.
enum class CensorBlock : std::uint8_t { None, Swatches, ImageAndSwatches };
[[nodiscard]] CensorBlock censor_block(core::CensorStyle style);
[[nodiscard]] bool shows_strength(core::CensorStyle style);
// The last component of the picture's path (invalid UTF-8 replaced); empty when the path does not
// end in a file name.
[[nodiscard]] QString image_file_name(const std::filesystem::path& path);
[[nodiscard]] QString image_name_line(const std::optional<std::filesystem::path>& image);
[[nodiscard]] QString pick_image_caption(bool has_image);

// --- Engine notices ------------------------------------------------------------------------
enum class NoticeKind : std::uint8_t { Detector, Scene, Text, Capture };
inline constexpr std::array<NoticeKind, 4> kNoticeOrder{NoticeKind::Detector, NoticeKind::Scene,
                                                        NoticeKind::Text, NoticeKind::Capture};
struct NoticeLook {
    const char* text_colour;
    const char* background;
};
[[nodiscard]] NoticeLook notice_look(NoticeKind kind);
// The notice's text while it applies; a failed check is only reported while it is switched on.
[[nodiscard]] std::optional<QString> notice_text(NoticeKind kind, const core::Settings& settings,
                                                 const engine::Status& status);

}  // namespace kestrovane::view::panels
