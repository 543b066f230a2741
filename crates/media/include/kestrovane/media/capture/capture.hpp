#pragma once
// The running capture source and the one entry point that starts the right kind for a
// `SourceId`. To switch sources, drop the old `Capture` and start a new one.

#include <variant>

#include "kestrovane/core/error.hpp"
#include "kestrovane/core/types.hpp"
#include "kestrovane/media/capture/camera.hpp"
#include "kestrovane/media/capture/capture_config.hpp"
#include "kestrovane/media/capture/pattern.hpp"
#include "kestrovane/media/capture/screen.hpp"
#include "kestrovane/media/frame.hpp"

namespace kestrovane::media {

/// One running source. Dropping it stops the source: the screen thread is stopped (waiting at
/// most 2 s), the camera stops streaming and its thread is joined, the pattern thread is joined.
class Capture {
public:
    using Source = std::variant<ScreenCapture, CameraCapture, PatternCapture>;

    /// Display and Window start a `ScreenCapture`, Camera a `CameraCapture` with the stored unique
    /// id, TestPattern a `PatternCapture`. Errors are passed on unchanged; the engine shows their
    /// full text.
    static core::Result<Capture> start(const core::SourceId& source, const CaptureConfig& config,
                                       FrameSink sink);

    explicit Capture(Source source) : source_(std::move(source)) {}

    bool is_screen() const { return std::holds_alternative<ScreenCapture>(source_); }
    bool is_camera() const { return std::holds_alternative<CameraCapture>(source_); }
    bool is_pattern() const { return std::holds_alternative<PatternCapture>(source_); }
    Source& source() { return source_; }

private:
    Source source_;
};

}  // namespace kestrovane::media
