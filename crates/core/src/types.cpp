/*
 * Converts the core enums to and from their fixed names, gives labels a translated display text,
 * picks the detector's input size and builds detections. name() and from_name() share one table
 * per enum, indexed by the enumerator's value, so the two directions agree as long as each table
 * keeps the order of its enum. These names are identifiers to be read back, while label() is for
 * display. input_dims_for and Detection::from_corners bring odd sizes and corners, NaN included,
 * into range instead of failing.
 */
#include "kestrovane/core/types.hpp"

#include <cmath>

#include "kestrovane/core/i18n.hpp"

namespace kestrovane::core {

namespace {

// A value outside the table gives an empty view; a negative one becomes a huge index and is caught
// by the same test.
template <class E, std::size_t N>
std::string_view name_in(const std::array<std::string_view, N>& names, E v) {
    const auto i = static_cast<std::size_t>(v);
    return i < N ? names[i] : std::string_view{};
}

// The match is exact and case-sensitive, so "p720" finds nothing. The entry's index becomes the
// enumerator: "P1440" at index 2 gives the one with value 2.
template <class E, std::size_t N>
std::optional<E> find_in(const std::array<std::string_view, N>& names, std::string_view s) {
    for (std::size_t i = 0; i < N; ++i) {
        if (names[i] == s) return static_cast<E>(i);
    }
    return std::nullopt;
}

constexpr std::array<std::string_view, 4> kResolutionNames = {"P720", "P1080", "P1440", "P2160"};
constexpr std::array<std::string_view, 2> kFrameRateNames = {"Fps30", "Fps60"};
constexpr std::array<std::string_view, 3> kModelNames = {"Fast", "Accurate", "Max"};
constexpr std::array<std::string_view, 4> kStyleNames = {"Blur", "Pixelate", "Color", "Image"};
constexpr std::array<std::string_view, 2> kScopeNames = {"Regions", "FullFrame"};
// The order must follow Label's values. More entries than kLabelCount fail to compile, while fewer
// leave empty names at the end.
constexpr std::array<std::string_view, kLabelCount> kLabelNames = {
    "FemaleGenitaliaCovered",
    "FaceFemale",
    "ButtocksExposed",
    "FemaleBreastExposed",
    "FemaleGenitaliaExposed",
    "MaleBreastExposed",
    "AnusExposed",
    "FeetExposed",
    "BellyCovered",
    "FeetCovered",
    "ArmpitsCovered",
    "ArmpitsExposed",
    "FaceMale",
    "BellyExposed",
    "MaleGenitaliaExposed",
    "AnusCovered",
    "FemaleBreastCovered",
    "ButtocksCovered",
};

}  // namespace

std::string_view name(Resolution v) { return name_in(kResolutionNames, v); }
std::string_view name(FrameRate v) { return name_in(kFrameRateNames, v); }
std::string_view name(DetectorModel v) { return name_in(kModelNames, v); }
std::string_view name(CensorStyle v) { return name_in(kStyleNames, v); }
std::string_view name(CensorScope v) { return name_in(kScopeNames, v); }
std::string_view name(Label v) { return name_in(kLabelNames, v); }

template <>
std::optional<Resolution> from_name<Resolution>(std::string_view s) {
    return find_in<Resolution>(kResolutionNames, s);
}
template <>
std::optional<FrameRate> from_name<FrameRate>(std::string_view s) {
    return find_in<FrameRate>(kFrameRateNames, s);
}
template <>
std::optional<DetectorModel> from_name<DetectorModel>(std::string_view s) {
    return find_in<DetectorModel>(kModelNames, s);
}
template <>
std::optional<CensorStyle> from_name<CensorStyle>(std::string_view s) {
    // Older files called the fill style "Solid"; it is read but never written.
    if (s == "Solid") return CensorStyle::Color;
    return find_in<CensorStyle>(kStyleNames, s);
}
template <>
std::optional<CensorScope> from_name<CensorScope>(std::string_view s) {
    return find_in<CensorScope>(kScopeNames, s);
}
template <>
std::optional<Label> from_name<Label>(std::string_view s) {
    return find_in<Label>(kLabelNames, s);
}

std::string_view label(Label l) {
    // Written out as literal tr calls so the translation check finds every display name.
    switch (l) {
        case Label::FemaleGenitaliaCovered:
            return i18n::tr("Genitals (covered)", "Genitalien (bedeckt)");
        case Label::FaceFemale:
            return i18n::tr("Face (female)", "Gesicht (weiblich)");
        case Label::ButtocksExposed:
            return i18n::tr("Buttocks", "Gesäß");
        case Label::FemaleBreastExposed:
            return i18n::tr("Breasts", "Brüste");
        case Label::FemaleGenitaliaExposed:
            return i18n::tr("Genitals (female)", "Genitalien (weiblich)");
        case Label::MaleBreastExposed:
            return i18n::tr("Chest (male)", "Brust (männlich)");
        case Label::AnusExposed:
            return i18n::tr("Anus", "Anus");
        case Label::FeetExposed:
            return i18n::tr("Feet", "Füße");
        case Label::BellyCovered:
            return i18n::tr("Belly (covered)", "Bauch (bedeckt)");
        case Label::FeetCovered:
            return i18n::tr("Feet (covered)", "Füße (bedeckt)");
        case Label::ArmpitsCovered:
            return i18n::tr("Armpits (covered)", "Achseln (bedeckt)");
        case Label::ArmpitsExposed:
            return i18n::tr("Armpits", "Achseln");
        case Label::FaceMale:
            return i18n::tr("Face (male)", "Gesicht (männlich)");
        case Label::BellyExposed:
            return i18n::tr("Belly", "Bauch");
        case Label::MaleGenitaliaExposed:
            return i18n::tr("Genitals (male)", "Genitalien (männlich)");
        case Label::AnusCovered:
            return i18n::tr("Anus (covered)", "Anus (bedeckt)");
        case Label::FemaleBreastCovered:
            return i18n::tr("Breasts (covered)", "Brüste (bedeckt)");
        case Label::ButtocksCovered:
            return i18n::tr("Buttocks (covered)", "Gesäß (bedeckt)");
    }
    // Reached only by a value that is none of the enumerators above.
    return {};
}

// Keeps the pixel count near base * base * 9 / 16 whatever the shape, with both sides multiples of
// 32. For a base size of 640 and a 1920 x 1080 frame, the ratio 1.7778 picks 1.778, the sides come
// to about 640 x 360, and snapping gives 640 x 352, as 360 / 32 = 11.25 rounds to 11.
InputDims input_dims_for(DetectorModel model, float width, float height) {
    static constexpr std::array<float, 9> kRatios = {0.5625f, 0.75f, 1.0f, 1.333f, 1.778f,
                                                     2.333f,  3.0f,  4.0f, 5.5f};
    const float s = static_cast<float>(base_size(model));

    // A height that is not a number counts as 1, like a height below 1.
    const float h = std::isnan(height) ? 1.0f : (height < 1.0f ? 1.0f : height);
    float r = width / h;
    if (r < 0.5625f) r = 0.5625f;
    if (r > 5.5f) r = 5.5f;

    // Nearest ratio in log space; a tie keeps the smaller ratio.
    const float ln_r = std::log(r);
    // A NaN width slips through both clamps and makes every distance NaN, so no comparison
    // succeeds and this first ratio stays.
    float chosen = kRatios[0];
    float best = std::fabs(std::log(kRatios[0]) - ln_r);
    for (std::size_t i = 1; i < kRatios.size(); ++i) {
        // A ratio of 1.16 goes to 1.333 (distance 0.139) rather than 1.0 (0.148), though 1.0 is
        // nearer on a plain scale.
        const float d = std::fabs(std::log(kRatios[i]) - ln_r);
        if (d < best) {
            best = d;
            chosen = kRatios[i];
        }
    }

    // Solves ww * hh = s * s * 9 / 16 with ww = chosen * hh, so a wider shape loses height instead
    // of adding pixels.
    const float hh = std::sqrt(s * (s * 9.0f / 16.0f) / chosen);
    const float ww = chosen * hh;
    const auto snap = [](float v) {
        float blocks = std::round(v / 32.0f);
        // Written as a negation so that NaN also becomes one block; the smallest side is 32.
        if (!(blocks >= 1.0f)) blocks = 1.0f;
        return static_cast<std::uint32_t>(blocks) * 32u;
    };
    return {snap(ww), snap(hh)};
}

// Turns corners in 0..1 coordinates into an origin and a size. Clamping comes before the
// subtraction, so the size covers just the part inside the frame: x0 = -0.1 and x1 = 0.4 give x 0
// and width 0.4, not 0.5. The corners must come in order, as they are not sorted here.
Detection Detection::from_corners(float score, float x0, float y0, float x1, float y1,
                                  Label label) {
    // fmin/fmax pick the number over a NaN, so a NaN corner lands on an edge, never outside.
    const auto clamp01 = [](float v) { return std::fmax(0.0f, std::fmin(1.0f, v)); };
    const float cx0 = clamp01(x0);
    const float cy0 = clamp01(y0);
    const float cx1 = clamp01(x1);
    const float cy1 = clamp01(y1);
    return {score, cx0, cy0, cx1 - cx0, cy1 - cy0, label};
}

}  // namespace kestrovane::core
