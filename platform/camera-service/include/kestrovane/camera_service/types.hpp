#pragma once
// Basic values of the camera service: status codes, four-character codes, times and formats.
// The service plays the role the operating system's camera framework plays elsewhere, so its
// calls answer with a status code (0 = success) rather than with an error object.

#include <cstdint>
#include <memory>
#include <string>

namespace kestrovane::camera_service {

using Status = std::int32_t;
using ObjectId = std::uint32_t;
using Selector = std::uint32_t;

constexpr std::uint32_t fourcc(const char (&c)[5]) {
    return (std::uint32_t(std::uint8_t(c[0])) << 24) | (std::uint32_t(std::uint8_t(c[1])) << 16) |
           (std::uint32_t(std::uint8_t(c[2])) << 8) | std::uint32_t(std::uint8_t(c[3]));
}

// Status codes. Transport failures are reported as the negative errno.
inline constexpr Status kOk = 0;
inline constexpr Status kBadObject = Status(fourcc("obj!"));
inline constexpr Status kUnknownProperty = Status(fourcc("who?"));
inline constexpr Status kBadPropertySize = Status(fourcc("!siz"));
inline constexpr Status kIllegalOperation = Status(fourcc("nope"));
inline constexpr Status kBadStream = Status(fourcc("str!"));
inline constexpr Status kNotRunning = Status(fourcc("stop"));
inline constexpr Status kBusy = Status(fourcc("busy"));
inline constexpr Status kNoData = Status(fourcc("nada"));
inline constexpr Status kInvalidArgument = Status(fourcc("parm"));
inline constexpr Status kQueueFull = Status(fourcc("full"));
inline constexpr Status kUnspecified = Status(fourcc("what"));

// The system object, owner of the device list.
inline constexpr ObjectId kSystemObject = 1;

// Property selectors a client can read.
namespace property {
inline constexpr Selector kDevices = fourcc("dev#");
inline constexpr Selector kDeviceUID = fourcc("uid ");
inline constexpr Selector kName = fourcc("lnam");
inline constexpr Selector kStreams = fourcc("stm#");
inline constexpr Selector kDirection = fourcc("sdir");
inline constexpr Selector kTransportType = fourcc("tran");
inline constexpr Selector kModel = fourcc("lmod");
inline constexpr Selector kManufacturer = fourcc("lmak");
}  // namespace property

// Bi-planar 4:2:0 YCbCr, full range (a Y plane and an interleaved CbCr plane).
inline constexpr std::uint32_t kPixelFormat420f = fourcc("420f");

enum class StreamDirection : std::uint32_t { Source = 0, Sink = 1 };
enum class ClockType : std::uint32_t { HostTime = 0 };

// A rational time, as media frameworks keep it.
struct Time {
    static constexpr std::uint32_t kValid = 1;

    std::int64_t value = 0;
    std::int32_t timescale = 0;
    std::uint32_t flags = 0;
    std::int64_t epoch = 0;

    static constexpr Time make(std::int64_t value, std::int32_t timescale) {
        return Time{value, timescale, kValid, 0};
    }
    static constexpr Time invalid() { return Time{}; }
    constexpr bool is_valid() const { return (flags & kValid) != 0; }
    friend constexpr bool operator==(const Time&, const Time&) = default;
};

// The host clock: the monotonic clock, in nanoseconds.
Time host_time_now();

// Nanoseconds of a time: value × 1e9 / timescale through a 128-bit intermediate; 0 when the
// timescale is below 1.
std::int64_t time_to_nanoseconds(const Time& t);

// The description of a video format: pixel format and size.
struct FormatDescription {
    std::uint32_t pixel_format = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    friend bool operator==(const FormatDescription&, const FormatDescription&) = default;
};
using FormatDescriptionRef = std::shared_ptr<const FormatDescription>;

// Makes a format description; kInvalidArgument for a size that is not positive or too large.
Status format_description_create(std::uint32_t pixel_format, std::int32_t width,
                                 std::int32_t height, FormatDescriptionRef& out);

// Largest width or height the service accepts.
inline constexpr std::int32_t kMaxDimension = 8192;

std::string fourcc_text(std::uint32_t code);

}  // namespace kestrovane::camera_service
