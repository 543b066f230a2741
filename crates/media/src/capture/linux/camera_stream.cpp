/*
 * Ranks the formats a camera offers, converts its frames to BGRA and runs the loop that feeds them
 * to a sink. Candidates come from the offered list, and the format finally agreed with the camera
 * fixes both the pool's buffer size and the conversion. The loop waits for a frame or a stop,
 * takes a frame, converts it into a pooled buffer, pushes that and returns the slot, in this order
 * because the frame data lives in the slot's memory.
 */
#include "capture/linux/camera_stream.hpp"

#include <linux/videodev2.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <utility>

#include "kestrovane/core/log.hpp"
#include "kestrovane/core/unique_fd.hpp"

namespace kestrovane::media {

namespace {

constexpr const char* kTarget = "kestrovane_media::mac::capture::camera";

// Compressed frames first: a USB camera sends large sizes at full rate only as MJPEG.
constexpr std::uint32_t kReadable[] = {V4L2_PIX_FMT_MJPEG, V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_NV12};

// The rank is the position in kReadable, so lower is better. An unknown format gets 3, the array's
// size, which is how camera_format_readable tells it apart.
std::size_t preference(std::uint32_t fourcc) {
    return static_cast<std::size_t>(std::find(std::begin(kReadable), std::end(kReadable), fourcc) -
                                    std::begin(kReadable));
}

bool offers(const CameraFrameSize& s, std::uint32_t width, std::uint32_t height) {
    const auto fits = [](std::uint32_t v, std::uint32_t lo, std::uint32_t hi, std::uint32_t step) {
        // The step counts from the minimum, not from zero: with a minimum of 160 and a step of 16,
        // 1920 fits because 1760 divides evenly. Step 0 skips the division.
        return v >= lo && v <= hi && (step == 0 || (v - lo) % step == 0);
    };
    return fits(width, s.width, s.max_width, s.step_width) &&
           fits(height, s.height, s.max_height, s.step_height);
}

// The largest size of a range that its steps reach.
std::pair<std::uint32_t, std::uint32_t> largest(const CameraFrameSize& s) {
    const auto top = [](std::uint32_t lo, std::uint32_t hi, std::uint32_t step) {
        // An upper end below the lower one falls back to the lower, which also avoids unsigned
        // wrap-around. Otherwise the unreachable remainder is cut: 160 to 1930 in steps of 16
        // gives 1930 - 10 = 1920.
        if (hi < lo) return lo;
        return step == 0 ? hi : hi - (hi - lo) % step;
    };
    return {top(s.width, s.max_width, s.step_width), top(s.height, s.max_height, s.step_height)};
}

}  // namespace

bool camera_format_readable(std::uint32_t fourcc) {
    return preference(fourcc) < std::size(kReadable);
}

std::vector<CameraFormat> camera_format_candidates(std::span<const OfferedCameraFormat> offered) {
    std::vector<const OfferedCameraFormat*> formats;
    for (const auto& f : offered) {
        if (camera_format_readable(f.fourcc)) formats.push_back(&f);
    }
    std::stable_sort(formats.begin(), formats.end(), [](const auto* a, const auto* b) {
        return preference(a->fourcc) < preference(b->fourcc);
    });

    std::vector<CameraFormat> out;
    constexpr std::pair<std::uint32_t, std::uint32_t> kPresets[] = {{3840, 2160}, {1920, 1080}};
    // Size outranks format here: 3840×2160 in every format offering it comes before any 1920×1080.
    for (const auto& [w, h] : kPresets) {
        for (const auto* f : formats) {
            if (std::any_of(f->sizes.begin(), f->sizes.end(),
                            [&](const CameraFrameSize& s) { return offers(s, w, h); })) {
                out.push_back({f->fourcc, w, h, 0});
            }
        }
    }
    // Neither preset: the best the camera has, the largest picture first; on equal areas the
    // preferred format.
    std::vector<CameraFormat> rest;
    for (const auto* f : formats) {
        for (const auto& s : f->sizes) {
            const auto [w, h] = largest(s);
            const bool asked = std::any_of(out.begin(), out.end(), [&](const CameraFormat& c) {
                return c.fourcc == f->fourcc && c.width == w && c.height == h;
            });
            if (w > 0 && h > 0 && !asked) rest.push_back({f->fourcc, w, h, 0});
        }
    }
    std::stable_sort(rest.begin(), rest.end(), [](const CameraFormat& a, const CameraFormat& b) {
        // Areas are computed in 64 bits so large dimensions cannot overflow, and the stable sort
        // preserves the format order built above.
        return std::uint64_t{a.width} * a.height > std::uint64_t{b.width} * b.height;
    });
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

bool convert_camera_frame(const CameraFormat& format, const std::uint8_t* data, std::size_t used,
                          MjpegDecoder& mjpeg, PixelBuffer& out) {
    const std::uint32_t w = format.width;
    const std::uint32_t h = format.height;
    if (w == 0 || h == 0 || out.width() != w || out.height() != h) return false;
    const std::size_t stride = format.bytes_per_line;
    switch (format.fourcc) {
        case V4L2_PIX_FMT_YUYV: {
            const std::size_t s = stride != 0 ? stride : std::size_t{w} * 2;
            // The last row needs no padding: 640×480 with a stride of 1536 needs 1536 × 479 + 1280
            // = 737024 bytes, not 737280.
            if (used < s * (h - 1) + std::size_t{w} * 2) return false;
            yuyv_to_bgra(data, s, out.plane_data(0), out.bytes_per_row(0), w, h);
            return true;
        }
        case V4L2_PIX_FMT_NV12: {
            // Chroma follows the luma plane at half height, rounded up, with its row width rounded
            // up to even. For 1920×1080 without padding the check below needs 2073600 + 1034880 +
            // 1920 = 3110400 bytes.
            const std::size_t s = stride != 0 ? stride : w;
            // The last chroma row need not be padded to the stride.
            if (used < s * h + s * ((h + 1) / 2 - 1) + ((w + 1) & ~1u)) return false;
            nv12_to_bgra(data, s, data + s * h, s, out.plane_data(0), out.bytes_per_row(0), w, h);
            return true;
        }
        case V4L2_PIX_FMT_MJPEG:
            return mjpeg.decode(data, used, out.plane_data(0), out.bytes_per_row(0), w, h);
        default:
            return false;
    }
}

void run_camera_stream(const std::stop_token& stop, CameraFrameSource& source,
                       const CameraFormat& format, const std::string& name, FrameSink& sink) {
    auto pool = PixelBufferPool::create(PixelFormat::BGRA, format.width, format.height);
    if (!pool) {
        KV_WARN(kTarget, "Kamera: {}", pool.error().full_text());
        return;
    }
    // The thread waits for the camera and for its stop in one poll: the stop request writes
    // this counter.
    const core::UniqueFd wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake) {
        KV_WARN(kTarget, "Kamera: eventfd: {}", std::strerror(errno));
        return;
    }
    // Declared after wake and so destroyed before it, which keeps the callback from writing to a
    // closed descriptor.
    const std::stop_callback on_stop(stop, [&wake] {
        const std::uint64_t one = 1;
        (void)!write(wake.get(), &one, sizeof one);
    });
    MjpegDecoder mjpeg;
    while (!stop.stop_requested()) {
        pollfd p[2] = {{source.poll_fd(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
        const int ready = poll(p, 2, -1);
        if (ready < 0 && errno != EINTR) break;
        // An interrupted poll or a wake-up goes back to the loop condition. The counter is never
        // read back, since the stop is already visible there by the time it is written.
        if (ready <= 0 || p[1].revents != 0) continue;
        // An error flag together with POLLIN still goes on to next(), so a frame that is ready is
        // not thrown away.
        if ((p[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 && (p[0].revents & POLLIN) == 0) {
            KV_WARN(kTarget, "Kamera getrennt: {}", name);
            break;
        }
        const auto next = source.next();
        if (next.status == CameraFrameSource::Status::Again) continue;
        if (next.status == CameraFrameSource::Status::Gone) {
            KV_WARN(kTarget, "Kamera getrennt: {}", name);
            break;
        }
        // With no free pool buffer the frame is dropped, but its slot is still returned below.
        if (auto out = pool->acquire()) {
            if (convert_camera_frame(format, next.data, next.used, mjpeg, *out))
                sink.push(CapturedFrame{std::move(*out), core::Clock::now()});
        }
        // Runs for converted, failed and skipped frames alike; slots kept back would leave the
        // camera without buffers to fill.
        source.release(next.slot);
    }
}

}  // namespace kestrovane::media
