/*
 * Reads the host clock as a rational time, turns such times into nanoseconds, checks sizes for
 * format descriptions and makes pixel codes printable.
 */
#include <kestrovane/camera_service/types.hpp>

#include <chrono>

namespace kestrovane::camera_service {

Time host_time_now() {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::steady_clock::now().time_since_epoch())
                  .count();
    return Time::make(ns, 1'000'000'000);
}

std::int64_t time_to_nanoseconds(const Time& t) {
    if (t.timescale < 1) return 0;
    // Multiplying before dividing keeps the fraction, and the division truncates toward zero: 1/30
    // gives 33333333.
    __int128 v = static_cast<__int128>(t.value) * 1'000'000'000 / t.timescale;
    return static_cast<std::int64_t>(v);
}

Status format_description_create(std::uint32_t pixel_format, std::int32_t width,
                                 std::int32_t height, FormatDescriptionRef& out) {
    // On refusal out is left as the caller passed it.
    if (width <= 0 || height <= 0 || width > kMaxDimension || height > kMaxDimension)
        return kInvalidArgument;
    out = std::make_shared<const FormatDescription>(FormatDescription{pixel_format, width, height});
    return kOk;
}

std::string fourcc_text(std::uint32_t code) {
    std::string s(4, ' ');
    for (int i = 0; i < 4; ++i) {
        // The top byte comes first, so 0x34323066 reads as "420f".
        char c = static_cast<char>((code >> (24 - 8 * i)) & 0xff);
        s[i] = (c >= 0x20 && c < 0x7f) ? c : '?';
    }
    return s;
}

}  // namespace kestrovane::camera_service
