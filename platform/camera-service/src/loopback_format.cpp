/*
 * Builds the format and frame-interval requests for a V4L2 video output and checks the format the
 * driver reports back. The request is for progressive NV12 in limited-range Rec. 709, but the
 * check also takes YUYV and I420. Row and frame sizes on both sides come from the helpers that
 * describe the converter's layout, so a format that passes has rows and room that match what it
 * writes.
 */
#include <kestrovane/camera_service/loopback_format.hpp>

#include <fmt/format.h>
#include <limits>
#include <numeric>

namespace kestrovane::camera_service {

// A FourCC keeps its first character in the lowest byte, so 0x3231564E reads 'N', 'V', '1', '2'.
// Bytes outside printable ASCII turn into '?', which keeps the text fit for an error message.
std::string v4l2_fourcc_text(std::uint32_t code) {
    std::string text(4, ' ');
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>((code >> (8 * i)) & 0xFF);
        text[static_cast<std::size_t>(i)] = (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    return text;
}

v4l2_format requested_output_format(std::int32_t width, std::int32_t height) {
    v4l2_format fmt{};
    fmt.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    auto& pix = fmt.fmt.pix;
    pix.width = static_cast<std::uint32_t>(width);
    pix.height = static_cast<std::uint32_t>(height);
    pix.pixelformat = V4L2_PIX_FMT_NV12;
    pix.field = V4L2_FIELD_NONE;
    pix.bytesperline = output_bytes_per_line(OutputFormat::NV12, width);
    pix.sizeimage =
        static_cast<std::uint32_t>(output_frame_size(OutputFormat::NV12, width, height));
    pix.colorspace = V4L2_COLORSPACE_REC709;
    pix.ycbcr_enc = V4L2_YCBCR_ENC_709;
    pix.quantization = V4L2_QUANTIZATION_LIM_RANGE;
    pix.xfer_func = V4L2_XFER_FUNC_709;
    return fmt;
}

std::expected<OutputFormat, std::string> check_reported_format(const v4l2_pix_format& asked,
                                                               const v4l2_pix_format& got) {
    // A V4L2 driver may change a requested format instead of refusing it, so the reported values
    // count and not the call's success.
    if (got.width != asked.width || got.height != asked.height)
        return std::unexpected(fmt::format("Gerät meldet {}x{} statt {}x{}", got.width, got.height,
                                           asked.width, asked.height));
    auto format = output_format_for(got.pixelformat);
    if (!format)
        return std::unexpected(
            fmt::format("Gerät meldet Pixelformat {}", v4l2_fourcc_text(got.pixelformat)));
    if (got.field != V4L2_FIELD_NONE)
        return std::unexpected(fmt::format("Gerät meldet Halbbilder (field {})", got.field));
    const auto width = static_cast<std::int32_t>(got.width);
    const auto height = static_cast<std::int32_t>(got.height);
    // Rows must match exactly, because frames are written without padding: YUYV at width 5 needs 3
    // pairs of 4 bytes, so 12.
    if (got.bytesperline != output_bytes_per_line(*format, width))
        return std::unexpected(fmt::format("Gerät meldet {} Bytes je Zeile statt {}",
                                           got.bytesperline,
                                           output_bytes_per_line(*format, width)));
    // A larger buffer is fine, a smaller one would cut the frame: NV12 at 640x480 needs 460800
    // bytes.
    if (got.sizeimage < output_frame_size(*format, width, height))
        return std::unexpected(fmt::format("Gerät meldet {} Bytes je Bild statt {}", got.sizeimage,
                                           output_frame_size(*format, width, height)));
    return *format;
}

std::optional<v4l2_streamparm> output_stream_parm(const Time& frame_duration) {
    if (!frame_duration.is_valid() || frame_duration.value <= 0 || frame_duration.timescale <= 0)
        return std::nullopt;
    // V4L2 wants seconds per frame as a fraction, which is value over timescale. Both are positive
    // here, so the divisor is at least 1; 20/600 reduces to 1/30, and reducing first lets more
    // durations fit 32 bits.
    const std::int64_t divisor =
        std::gcd(frame_duration.value, std::int64_t(frame_duration.timescale));
    const std::int64_t num = frame_duration.value / divisor;
    const std::int64_t den = frame_duration.timescale / divisor;
    // The timescale fits 32 bits; a numerator that does not is a duration of more than a second
    // in a fine timescale (more than two seconds a frame), which no camera runs at.
    if (num > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    v4l2_streamparm parm{};
    parm.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    parm.parm.output.capability = V4L2_CAP_TIMEPERFRAME;
    parm.parm.output.timeperframe.numerator = static_cast<std::uint32_t>(num);
    parm.parm.output.timeperframe.denominator = static_cast<std::uint32_t>(den);
    return parm;
}

}  // namespace kestrovane::camera_service
