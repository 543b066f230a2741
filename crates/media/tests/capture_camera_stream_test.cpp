// The camera's format choice and its reading loop, driven by recorded frames served over a pipe
// through the same code that reads the V4L2 node.
#include <fcntl.h>
#include <linux/videodev2.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include "capture/linux/camera_stream.hpp"
#include "kestrovane/core/testing/log_capture.hpp"
#include "kestrovane/core/thread.hpp"
#include "kestrovane/core/unique_fd.hpp"

namespace kestrovane::media {
namespace {

using namespace std::chrono_literals;

// H264 serves below as the format the stream cannot read.
constexpr std::uint32_t kMjpeg = V4L2_PIX_FMT_MJPEG, kYuyv = V4L2_PIX_FMT_YUYV,
                        kNv12 = V4L2_PIX_FMT_NV12, kH264 = V4L2_PIX_FMT_H264;

// A fixed size is written as a range whose minimum equals its maximum, with steps of 0.
CameraFrameSize discrete(std::uint32_t w, std::uint32_t h) { return {w, h, w, h, 0, 0}; }

// The two range cases turn on the steps. From 64 in steps of 8, 1920 is step 232 and 1080 is step
// 127, so the preset is reachable. From 100 in steps of 100, 1920 is not; the largest width up to
// 1950 is 1900 and the largest height up to 1150 is 1100. In the second case MJPEG offers more
// pixels than 1080p, yet the preset wins.
TEST(CameraFormatChoice, BestOfferedSizeFirst) {
    struct Case {
        const char* what;
        std::vector<OfferedCameraFormat> offered;
        CameraFormat first;
    };
    const Case cases[] = {
        {"4K wins over 1080p in a preferred format",
         {{kYuyv, {discrete(1920, 1080), discrete(640, 480)}},
          {kNv12, {discrete(3840, 2160)}},
          {kMjpeg, {discrete(1920, 1080)}}},
         {kNv12, 3840, 2160, 0}},
        {"1080p without 4K, the preferred format of those offering it",
         {{kNv12, {discrete(1920, 1080)}},
          {kYuyv, {discrete(1920, 1080)}},
          {kMjpeg, {discrete(2592, 1944)}}},
         {kYuyv, 1920, 1080, 0}},
        {"neither preset: the largest size offered, not the current one",
         {{kYuyv, {discrete(640, 480), discrete(1280, 720)}},
          {kMjpeg, {discrete(800, 600)}},
          {kNv12, {discrete(1600, 1200), discrete(320, 240)}}},
         {kNv12, 1600, 1200, 0}},
        {"equal areas go to the preferred format",
         {{kYuyv, {discrete(1280, 720)}}, {kMjpeg, {discrete(1280, 720)}}},
         {kMjpeg, 1280, 720, 0}},
        {"an unreadable format is never chosen, however large",
         {{kH264, {discrete(3840, 2160)}}, {kYuyv, {discrete(640, 480)}}},
         {kYuyv, 640, 480, 0}},
        {"a range that reaches 1080p",
         {{kYuyv, {{64, 64, 2560, 1440, 8, 8}}}},
         {kYuyv, 1920, 1080, 0}},
        {"a range that misses both presets: its largest reachable size",
         {{kYuyv, {{100, 100, 1950, 1150, 100, 100}}}},
         {kYuyv, 1900, 1100, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto got = camera_format_candidates(c.offered);
        // Has to stop the test here, because front() on an empty vector is undefined.
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got.front().fourcc, c.first.fourcc);
        EXPECT_EQ(got.front().width, c.first.width);
        EXPECT_EQ(got.front().height, c.first.height);
    }
}

// YUYV lists its small size first, so the expected order shows that size and format preference
// decide, not the place in the list. MJPEG comes before YUYV at 1080p, and 640×480 comes last.
TEST(CameraFormatChoice, LaterCandidatesFollowInOrderAndNothingReadableGivesNone) {
    const std::vector<OfferedCameraFormat> offered = {
        {kYuyv, {discrete(640, 480), discrete(1920, 1080)}},
        {kMjpeg, {discrete(3840, 2160), discrete(1920, 1080)}},
    };
    const auto got = camera_format_candidates(offered);
    // If the camera refuses one, the next is asked: presets first, then by size.
    std::vector<std::array<std::uint32_t, 3>> seen;
    for (const auto& c : got) seen.push_back({c.fourcc, c.width, c.height});
    const std::vector<std::array<std::uint32_t, 3>> want = {
        {kMjpeg, 3840, 2160}, {kMjpeg, 1920, 1080}, {kYuyv, 1920, 1080}, {kYuyv, 640, 480}};
    EXPECT_EQ(seen, want);

    // Two ways to offer nothing usable: an unreadable format with a size, and a readable one
    // without sizes.
    const std::vector<OfferedCameraFormat> unreadable = {{kH264, {discrete(1920, 1080)}},
                                                         {kYuyv, {}}};
    EXPECT_TRUE(camera_format_candidates(unreadable).empty());
    EXPECT_TRUE(camera_format_candidates({}).empty());
}

// Recorded frames served over a pipe: each a 4-byte length and the bytes. Closing the writing
// end is the camera being unplugged.
class PipeFrameSource final : public CameraFrameSource {
public:
    // If pipe2 fails, both ends stay empty and ok() tells the test.
    PipeFrameSource() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) == 0) {
            read_end_ = core::UniqueFd(fds[0]);
            write_end_ = core::UniqueFd(fds[1]);
        }
    }
    bool ok() const { return read_end_ && write_end_; }
    // Called before the reading thread starts, so the frames must fit into the pipe's buffer, 64
    // KiB by default on Linux. The largest set is the padded YUYV one: 2 × 7680 + 10 bytes and
    // three lengths of 4, 15382 in all.
    void serve(const std::vector<std::uint8_t>& frame) {
        const auto size = static_cast<std::uint32_t>(frame.size());
        write_all(&size, sizeof size);
        write_all(frame.data(), frame.size());
    }
    // Closes the writing end. Frames already in the pipe can still be read; after them read
    // returns 0 and next() reports Gone.
    void unplug() { write_end_ = core::UniqueFd(); }

    int poll_fd() const override { return read_end_.get(); }
    // Blocks until a whole frame has arrived. The data points into frame_, which the next call
    // overwrites. Slots are numbered from 1 in the order of reading.
    Next next() override {
        std::uint32_t size = 0;
        if (!read_all(&size, sizeof size)) return {Status::Gone};
        frame_.resize(size);
        if (!read_all(frame_.data(), size)) return {Status::Gone};
        ++taken_;
        return {Status::Frame, frame_.data(), frame_.size(), taken_};
    }
    void release(std::uint32_t slot) override { released_.push_back(slot); }

    // Written by the reading thread; read by the test only after joining it.
    std::vector<std::uint32_t> released_;

private:
    // write may take only part of the bytes, so it goes on from where it stopped; on an error it
    // gives up silently.
    void write_all(const void* p, std::size_t n) {
        const auto* b = static_cast<const std::uint8_t*>(p);
        while (n > 0) {
            const ssize_t w = write(write_end_.get(), b, n);
            if (w <= 0) return;
            b += w;
            n -= static_cast<std::size_t>(w);
        }
    }
    // False on an error or when the pipe ends, even in the middle of a frame.
    bool read_all(void* p, std::size_t n) {
        auto* b = static_cast<std::uint8_t*>(p);
        while (n > 0) {
            const ssize_t r = read(read_end_.get(), b, n);
            if (r <= 0) return false;
            b += r;
            n -= static_cast<std::size_t>(r);
        }
        return true;
    }
    core::UniqueFd read_end_, write_end_;
    std::vector<std::uint8_t> frame_;
    std::uint32_t taken_ = 0;
};

constexpr std::uint32_t kW = 64, kH = 48;

// Grey level 180 in limited range YUV (Y 170, no chroma) comes out as about 180 in each channel.
constexpr std::uint8_t kY = 170, kNeutral = 128;
// Limited range luma maps as (170 - 16) × 255 / 219, about 179.3.
constexpr int kGrey = 180;

// Four bytes hold two pixels, each with its own luma and one shared chroma pair. Bytes past the
// picture in a padded row stay 0.
std::vector<std::uint8_t> yuyv_frame(std::size_t stride) {
    std::vector<std::uint8_t> f(stride * kH, 0);
    for (std::uint32_t y = 0; y < kH; ++y) {
        for (std::uint32_t x = 0; x < kW; x += 2) {
            std::uint8_t* p = f.data() + y * stride + x * 2;
            p[0] = kY, p[1] = kNeutral, p[2] = kY, p[3] = kNeutral;
        }
    }
    return f;
}

// Filled with neutral chroma first, then the 3072 luma bytes are written over; 1536 chroma bytes
// remain.
std::vector<std::uint8_t> nv12_frame() {
    std::vector<std::uint8_t> f(kW * kH + kW * kH / 2, kNeutral);
    std::memset(f.data(), kY, kW * kH);
    return f;
}

std::vector<std::uint8_t> jpeg_frame() {
    std::vector<std::uint8_t> bgra(kW * kH * 4);
    for (std::size_t i = 0; i < bgra.size(); i += 4) {
        bgra[i] = bgra[i + 1] = bgra[i + 2] = kGrey;
        bgra[i + 3] = 255;
    }
    tjhandle enc = tjInitCompress();
    // With a null pointer and size 0 TurboJPEG allocates the output itself, so it has to be
    // released with tjFree. If compression fails, the returned vector is empty, which the test
    // checks before using the frame.
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    std::vector<std::uint8_t> out;
    if (tjCompress2(enc, bgra.data(), kW, kW * 4, kH, TJPF_BGRA, &jpeg, &size, TJSAMP_422, 95, 0) ==
        0)
        out.assign(jpeg, jpeg + size);
    tjFree(jpeg);
    tjDestroy(enc);
    return out;
}

// Each format goes through the whole loop: frames are queued in the pipe, the thread converts
// them, the test receives them, and closing the pipe ends the thread.
TEST(CameraStream, RecordedFramesOfEachFormatArriveAsBgraUntilUnplugged) {
    struct Case {
        const char* what;
        CameraFormat format;
        std::vector<std::uint8_t> frame;
    };
    const Case cases[] = {
        {"YUYV", {kYuyv, kW, kH, 0}, yuyv_frame(kW * 2)},
        {"YUYV with padded rows", {kYuyv, kW, kH, kW * 2 + 32}, yuyv_frame(kW * 2 + 32)},
        {"NV12", {kNv12, kW, kH, 0}, nv12_frame()},
        {"MJPEG", {kMjpeg, kW, kH, 0}, jpeg_frame()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.frame.empty());
        core::testing::LogCapture log;
        PipeFrameSource source;
        ASSERT_TRUE(source.ok());
        auto [sink, rx] = FrameSink::create(8);
        // A good frame, one cut short (skipped, its memory still given back), a good frame.
        source.serve(c.frame);
        source.serve(std::vector<std::uint8_t>(c.frame.begin(), c.frame.begin() + 10));
        source.serve(c.frame);
        // The thread uses `source` by reference. It is declared after it and so destroyed before
        // it, also when an ASSERT leaves the test early.
        auto thread = core::spawn_named(
            "kestrovane-camera",
            std::function<void(std::stop_token)>(
                [&source, format = c.format, sink = sink](std::stop_token stop) mutable {
                    run_camera_stream(stop, source, format, "Kv Testkamera", sink);
                }));
        ASSERT_TRUE(thread) << thread.error().full_text();
        // Three frames were served but two are expected. The timeout turns a stuck loop into a
        // failure instead of a hang.
        for (int i = 0; i < 2; ++i) {
            auto frame = rx.recv_for(10s);
            ASSERT_TRUE(frame) << "frame " << i;
            const PixelBuffer& b = frame->buffer;
            EXPECT_EQ(b.format(), PixelFormat::BGRA);
            EXPECT_EQ(b.width(), kW);
            EXPECT_EQ(b.height(), kH);
            // Two opposite corners and the centre. The tolerance of 4 covers the rounding of 179.3
            // against 180 and the loss in JPEG.
            for (const auto& [x, y] : {std::pair{0u, 0u}, {kW - 1, kH - 1}, {kW / 2, kH / 2}}) {
                const std::uint8_t* px = b.plane_data(0) + y * b.bytes_per_row(0) + x * 4;
                for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(px[ch], kGrey, 4) << x << "," << y;
                EXPECT_EQ(px[3], 255);
            }
        }
        // The camera goes away: the loop ends by itself and says so.
        source.unplug();
        // The join comes before the checks below: only then is the log complete and released_ no
        // longer written by the other thread.
        thread->join();
        EXPECT_TRUE(log.has("warning", "kestrovane_media::mac::capture::camera",
                            "Kamera getrennt: Kv Testkamera"));
        EXPECT_FALSE(rx.try_recv()) << "the short frame was pushed";
        // Slot 2 belongs to the short frame; it is given back once and in order like the good
        // ones.
        EXPECT_EQ(source.released_, (std::vector<std::uint32_t>{1, 2, 3}));
    }
}

// The writing end stays open, so the pipe never reports an end and only the stop request can
// finish the loop.
TEST(CameraStream, StopEndsAnIdleStream) {
    PipeFrameSource source;
    ASSERT_TRUE(source.ok());
    auto [sink, rx] = FrameSink::create(2);
    auto thread = core::spawn_named(
        "kestrovane-camera",
        std::function<void(std::stop_token)>([&source, sink = sink](std::stop_token stop) mutable {
            run_camera_stream(stop, source, {kYuyv, kW, kH, 0}, "Kv Testkamera", sink);
        }));
    ASSERT_TRUE(thread) << thread.error().full_text();
    // No frame ever comes; the stop request alone wakes the loop.
    thread->request_stop();
    // The join is itself the check: a loop that missed the stop request would hang here.
    thread->join();
    EXPECT_FALSE(rx.try_recv());
    EXPECT_TRUE(source.released_.empty());
}

}  // namespace
}  // namespace kestrovane::media
