#pragma once
// Frames as the v4l2 loopback device takes them: tightly packed, in the pixel format the driver
// settled on, and in limited (video) range. Our frames are BT.709 full range, but webcam
// consumers (OBS, browsers, meeting programs) read NV12 and YUYV from a camera as limited range,
// so full range would show with crushed blacks and clipped whites there.

#include <kestrovane/camera_service/image_buffer.hpp>

#include <array>
#include <cstdint>
#include <optional>

namespace kestrovane::camera_service {

// What the device takes: NV12 as we have it, or a repacking when the driver wants another format.
enum class OutputFormat { NV12, YUYV, I420 };

// The repacking for a pixel format the driver settled on (a V4L2 fourcc); none when it is one we
// cannot produce.
std::optional<OutputFormat> output_format_for(std::uint32_t v4l2_pixelformat);
// The V4L2 fourcc of an output format.
std::uint32_t v4l2_pixelformat_of(OutputFormat format);
std::size_t output_frame_size(OutputFormat format, std::int32_t width, std::int32_t height);
// Bytes of one row of the first plane, as the driver must report it for a tightly packed frame.
std::uint32_t output_bytes_per_line(OutputFormat format, std::int32_t width);

// Full range to limited range, one table per plane, so a pixel costs one lookup and no
// arithmetic: luma 0..255 onto 16..235, chroma 0..255 (128 = no colour) onto 16..240.
struct LimitedRangeTables {
    std::array<std::uint8_t, 256> luma;
    std::array<std::uint8_t, 256> chroma;
};
const LimitedRangeTables& limited_range_tables();

// Writes the frame tightly packed in `format` and limited range into `dst`
// (output_frame_size bytes). False when the frame's memory cannot be read.
bool convert_frame(const ImageBuffer& frame, OutputFormat format, std::uint8_t* dst);

}  // namespace kestrovane::camera_service
