#pragma once
// Plain value types passed between the components: settings enumerations, capture-source
// identity, hotkeys, body-part labels, detections and censor rectangles.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace kestrovane::core {

// ---------------------------------------------------------------------------------------------
// Settings enumerations. The numeric value of each variant is its position; `CensorStyle`'s
// number is the style code the compositor receives.

enum class Resolution : std::uint8_t { P720 = 0, P1080 = 1, P1440 = 2, P2160 = 3 };
enum class FrameRate : std::uint8_t { Fps30 = 0, Fps60 = 1 };
enum class DetectorModel : std::uint8_t { Fast = 0, Accurate = 1, Max = 2 };
enum class CensorStyle : std::uint8_t { Blur = 0, Pixelate = 1, Color = 2, Image = 3 };
enum class CensorScope : std::uint8_t { Regions = 0, FullFrame = 1 };

// Output sizes indexed by the `Resolution` number: the four widths, then the four heights.
inline constexpr std::array<float, 8> kResolutionSizes = {1280.0f, 1920.0f, 2560.0f, 3840.0f,
                                                          720.0f,  1080.0f, 1440.0f, 2160.0f};

struct Size2f {
    float width;
    float height;
    bool operator==(const Size2f&) const = default;
};

constexpr Size2f output_size(Resolution r) {
    const auto i = static_cast<std::size_t>(r);
    return {kResolutionSizes[i], kResolutionSizes[i + 4]};
}

constexpr std::uint32_t frames_per_second(FrameRate f) { return f == FrameRate::Fps30 ? 30 : 60; }

constexpr std::uint8_t style_code(CensorStyle s) { return static_cast<std::uint8_t>(s); }

// ---------------------------------------------------------------------------------------------
// Body-part categories, numbered in the order of the detector's output classes: output class c of
// the model is the label with number c.

enum class Label : std::uint8_t {
    FemaleGenitaliaCovered = 0,
    FaceFemale = 1,
    ButtocksExposed = 2,
    FemaleBreastExposed = 3,
    FemaleGenitaliaExposed = 4,
    MaleBreastExposed = 5,
    AnusExposed = 6,
    FeetExposed = 7,
    BellyCovered = 8,
    FeetCovered = 9,
    ArmpitsCovered = 10,
    ArmpitsExposed = 11,
    FaceMale = 12,
    BellyExposed = 13,
    MaleGenitaliaExposed = 14,
    AnusCovered = 15,
    FemaleBreastCovered = 16,
    ButtocksCovered = 17,
};

inline constexpr std::size_t kLabelCount = 18;

// All labels in number order.
inline constexpr std::array<Label, kLabelCount> kAllLabels = [] {
    std::array<Label, kLabelCount> all{};
    for (std::size_t i = 0; i < kLabelCount; ++i) all[i] = static_cast<Label>(i);
    return all;
}();

// Label for a detector class index; none when the index is outside the eighteen classes.
constexpr std::optional<Label> label_from_index(std::size_t index) {
    if (index >= kLabelCount) return std::nullopt;
    return static_cast<Label>(index);
}

// Display name in the current UI language (through i18n::tr); valid for the whole run.
std::string_view label(Label l);

// ---------------------------------------------------------------------------------------------
// Variant names: the spelling used in the settings file and in debug text.

std::string_view name(Resolution v);
std::string_view name(FrameRate v);
std::string_view name(DetectorModel v);
std::string_view name(CensorStyle v);
std::string_view name(CensorScope v);
std::string_view name(Label v);

// Exact, case-sensitive match of a variant name. `CensorStyle` also accepts "Solid" for Color.
template <class E>
std::optional<E> from_name(std::string_view name);

template <>
std::optional<Resolution> from_name<Resolution>(std::string_view);
template <>
std::optional<FrameRate> from_name<FrameRate>(std::string_view);
template <>
std::optional<DetectorModel> from_name<DetectorModel>(std::string_view);
template <>
std::optional<CensorStyle> from_name<CensorStyle>(std::string_view);
template <>
std::optional<CensorScope> from_name<CensorScope>(std::string_view);
template <>
std::optional<Label> from_name<Label>(std::string_view);

// ---------------------------------------------------------------------------------------------
// Body-part detector input size for a frame of width × height pixels: a multiple of 32 in each
// direction with about the area of a 16:9 frame of the model's base width, at one of nine
// snapped aspect ratios.

struct InputDims {
    std::uint32_t width;
    std::uint32_t height;
    bool operator==(const InputDims&) const = default;
};

constexpr std::uint32_t base_size(DetectorModel m) {
    switch (m) {
        case DetectorModel::Fast:
            return 640;
        case DetectorModel::Accurate:
            return 1024;
        case DetectorModel::Max:
            return 1280;
    }
    return 1024;
}

InputDims input_dims_for(DetectorModel model, float width, float height);

// ---------------------------------------------------------------------------------------------
// Capture-source identity as stored in the settings.

struct SourceId {
    struct Display {
        std::uint32_t id = 0;
        bool operator==(const Display&) const = default;
    };
    struct Window {
        std::uint32_t id = 0;
        std::string app;
        std::string title;
        bool operator==(const Window&) const = default;
    };
    struct Camera {
        std::string unique_id;
        bool operator==(const Camera&) const = default;
    };
    struct TestPattern {
        bool operator==(const TestPattern&) const = default;
    };

    using Value = std::variant<Display, Window, Camera, TestPattern>;
    Value value = TestPattern{};

    static SourceId display(std::uint32_t id) { return {Display{id}}; }
    static SourceId window(std::uint32_t id, std::string app, std::string title) {
        return {Window{id, std::move(app), std::move(title)}};
    }
    static SourceId camera(std::string unique_id) { return {Camera{std::move(unique_id)}}; }
    static SourceId test_pattern() { return {TestPattern{}}; }

    template <class V>
    bool is() const {
        return std::holds_alternative<V>(value);
    }
    template <class V>
    const V* get_if() const {
        return std::get_if<V>(&value);
    }

    // Same variant with byte-equal fields.
    bool operator==(const SourceId&) const = default;
};

// One capture source as offered to the user.
struct SourceInfo {
    SourceId id;
    std::string name;
    std::string detail;
    bool operator==(const SourceInfo&) const = default;
};

// ---------------------------------------------------------------------------------------------
// Hotkey texts, stored unchecked: modifiers and one key joined by "+" ("Alt+Shift+KeyB"), or
// "Mouse" followed by a button number 3 to 5.

struct Hotkeys {
    std::string blackout = "Alt+Shift+KeyB";
    std::string protection = "Alt+Shift+KeyP";
    std::string dump = "Alt+Shift+KeyD";

    static Hotkeys defaults() { return {}; }
    bool operator==(const Hotkeys&) const = default;
};

// ---------------------------------------------------------------------------------------------
// One detector hit. The box is in the caller's mapped space (for the engine: the output frame,
// normalised, origin top left); 0 <= x, 0 <= y, x + w <= 1, y + h <= 1.

struct Detection {
    float score = 0.0f;
    float x = 0.0f;
    float y = 0.0f;
    float w = 0.0f;
    float h = 0.0f;
    Label label = Label::FemaleGenitaliaCovered;

    // Builds a detection from two corners, clamping both into [0, 1] before the size is taken so
    // the box never reaches outside the frame.
    static Detection from_corners(float score, float x0, float y0, float x1, float y1, Label label);

    bool operator==(const Detection&) const = default;
};

// One area to hide in an output frame, normalised (0 to 1, origin top left).
struct CensorRect {
    float x = 0.0f;
    float y = 0.0f;
    float w = 0.0f;
    float h = 0.0f;
    bool operator==(const CensorRect&) const = default;
};

}  // namespace kestrovane::core
