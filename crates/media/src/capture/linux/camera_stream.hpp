#pragma once
// The parts of camera capture that do not touch the device: choosing a format from what the
// camera offers, turning its frames into BGRA, and the reading loop over any source of frames.
// The V4L2 node is one such source; tests drive the same loop from recorded frames.

#include <cstddef>
#include <cstdint>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "kestrovane/media/convert.hpp"
#include "kestrovane/media/frame.hpp"

namespace kestrovane::media {

/// One frame size a camera offers for a format: exactly width×height, or (stepwise) every size
/// up to max_width×max_height.
struct CameraFrameSize {
    std::uint32_t width = 0, height = 0;
    std::uint32_t max_width = 0, max_height = 0;  ///< equal to width, height for a discrete size
    std::uint32_t step_width = 0, step_height = 0;
};

/// A pixel format with the frame sizes the camera lists for it.
struct OfferedCameraFormat {
    std::uint32_t fourcc = 0;
    std::vector<CameraFrameSize> sizes;
};

/// A format to ask the camera for, and (after it answered) the one it streams.
struct CameraFormat {
    std::uint32_t fourcc = 0;
    std::uint32_t width = 0, height = 0;
    std::uint32_t bytes_per_line = 0;  ///< 0 when the driver does not say
};

/// The formats the frames can be read in, preferred first on equal sizes.
bool camera_format_readable(std::uint32_t fourcc);

/// What to ask the camera for, best first: 3840×2160, then 1920×1080, in any readable format
/// that offers the size; then the largest size any readable format offers. Empty when the camera
/// lists no readable format with sizes.
std::vector<CameraFormat> camera_format_candidates(std::span<const OfferedCameraFormat> offered);

/// Converts one frame of `format` (`used` bytes at `data`) into `out`, a BGRA buffer of the
/// format's size; false for a frame that is short or does not decode.
bool convert_camera_frame(const CameraFormat& format, const std::uint8_t* data, std::size_t used,
                          MjpegDecoder& mjpeg, PixelBuffer& out);

/// Where the reading loop takes its frames from.
class CameraFrameSource {
public:
    virtual ~CameraFrameSource() = default;

    enum class Status { Frame, Again, Gone };
    struct Next {
        Status status = Status::Gone;
        const std::uint8_t* data = nullptr;
        std::size_t used = 0;
        std::uint32_t slot = 0;  ///< handed back to `release`
    };

    /// A descriptor that polls readable when a frame may be waiting.
    virtual int poll_fd() const = 0;
    /// The next filled frame; Again when none is there after all; Gone when the camera is.
    virtual Next next() = 0;
    /// Gives a frame's memory back once it has been converted (or skipped).
    virtual void release(std::uint32_t slot) = 0;
};

/// Reads frames from `source` until stop is requested or the camera is gone (warning
/// "Kamera getrennt: " + name), converts them and pushes them into `sink`.
void run_camera_stream(const std::stop_token& stop, CameraFrameSource& source,
                       const CameraFormat& format, const std::string& name, FrameSink& sink);

}  // namespace kestrovane::media
