#pragma once

#include <cstdint>

namespace kestrovane::media {

/// What capture must deliver; filled by the engine from the settings.
struct CaptureConfig {
    /// Output box in pixels. Window capture scales into it keeping the aspect ratio; the test
    /// pattern is drawn at exactly this size; display and camera capture ignore it (their frames
    /// come at the source's own size and the compositor scales them).
    std::uint32_t width = 1920;
    std::uint32_t height = 1080;
    /// 30 or 60. Screen capture's minimum frame interval, the test pattern's period; never 0.
    std::uint32_t fps = 30;
    /// Whether screen capture draws the mouse pointer.
    bool show_cursor = true;

    friend bool operator==(const CaptureConfig&, const CaptureConfig&) = default;
};

}  // namespace kestrovane::media
