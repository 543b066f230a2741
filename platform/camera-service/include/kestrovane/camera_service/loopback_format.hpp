#pragma once
// The one format the loopback device is given and the check of what the driver made of it.
// v4l2loopback keeps a format once a writer has written (current versions refuse a new one with
// EBUSY, older ones silently keep the old), and VIDIOC_S_FMT may succeed after adjusting the
// request, so the answer is compared with the request before a single frame is written.

#include <kestrovane/camera_service/output_frame.hpp>
#include <kestrovane/camera_service/types.hpp>

#include <linux/videodev2.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace kestrovane::camera_service {

// What the device is configured with, once: the active format's size and frame duration when
// the service started.
struct OutputSettings {
    std::int32_t width = 1920;
    std::int32_t height = 1080;
    Time frame_duration = Time::make(1, 30);
};

// A V4L2 fourcc as its four letters ("NV12"); V4L2 stores the first letter in the lowest byte.
std::string v4l2_fourcc_text(std::uint32_t code);

// NV12 at the given size, progressive, tightly packed, BT.709 in limited range.
v4l2_format requested_output_format(std::int32_t width, std::int32_t height);

// The repacking to use when the driver answered `got` to the request `asked`; the reason (for the
// log) when the device's format is not ours: another size, a pixel format we cannot produce,
// interlaced, padded rows, or a frame smaller than what we write.
std::expected<OutputFormat, std::string> check_reported_format(const v4l2_pix_format& asked,
                                                               const v4l2_pix_format& got);

// VIDIOC_S_PARM's argument for an output running at one frame per `frame_duration`, the time
// per frame reduced to lowest terms; none for a duration that is not valid and positive, or
// whose terms do not fit 32 bits.
std::optional<v4l2_streamparm> output_stream_parm(const Time& frame_duration);

}  // namespace kestrovane::camera_service
