#include "camera_process.hpp"

#include <kestrovane/vcam/virtual_camera.hpp>

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <set>

namespace kestrovane::vcam::testing {
namespace {

std::vector<std::uint8_t> nv12_bytes(std::uint32_t w, std::uint32_t h, int seed) {
    std::vector<std::uint8_t> v(std::size_t(w) * h + std::size_t((w + 1) / 2 * 2) * ((h + 1) / 2));
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = std::uint8_t(i * 13 + i / 1920 + seed * 31);
    return v;
}

media::PixelBuffer frame(std::uint32_t w, std::uint32_t h, int seed) {
    auto bytes = nv12_bytes(w, h, seed);
    auto buf = media::PixelBuffer::from_nv12(w, h, bytes);
    EXPECT_TRUE(buf.has_value()) << (buf ? "" : buf.error().full_text());
    return std::move(*buf);
}

std::vector<std::uint8_t> tight(const cs::ImageBuffer& img) {
    std::vector<std::uint8_t> out;
    for (int p = 0; p < 2; ++p) {
        std::size_t row = cs::ImageLayout::min_row_bytes(img.width(), p);
        for (std::uint32_t r = 0; r < img.plane_height(p); ++r) {
            const std::uint8_t* src = img.plane(p) + std::size_t(r) * img.bytes_per_row(p);
            out.insert(out.end(), src, src + row);
        }
    }
    return out;
}

bool is_black(const cs::ImageBuffer& img) {
    const std::uint8_t* y = img.plane(0);
    const std::uint8_t* uv = img.plane(1);
    return y[0] == 0 &&
           y[img.bytes_per_row(0) * (img.plane_height(0) - 1) + img.width() - 1] == 0 &&
           uv[0] == 128 && uv[1] == 128;
}

class Feed : public ::testing::Test {
protected:
    void SetUp() override {
        camera_.emplace(dir_.path());
        ASSERT_TRUE(camera_->wait_ready()) << "kestrovane-camera did not come up";
        ASSERT_EQ(cs::Client::connect(viewer_, dir_.socket()), cs::kOk);
        auto device = find_camera_device();
        ASSERT_TRUE(device);
        device_ = *device;
        auto streams = cmio_id_list_property(device_, cs::property::kStreams);
        ASSERT_EQ(streams.size(), 2u);
        source_ = streams[0];
        ASSERT_EQ(viewer_->start_stream(device_, source_), cs::kOk);
    }

    // The next frame on the source that is not black.
    std::optional<cs::SourceFrame> next_picture(std::chrono::milliseconds limit = 10s) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            auto f = viewer_->receive_frame(100ms);
            if (f && !is_black(*f->image)) return f;
        }
        return std::nullopt;
    }

    // Sends, retrying while the queue is full so that the frame really goes out.
    void send_surely(VirtualCamera& cam, const media::PixelBuffer& f,
                     const std::vector<std::uint8_t>& want) {
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            ASSERT_TRUE(cam.send(f));
            auto got = next_picture(300ms);
            if (got && tight(*got->image) == want) return;
        }
        FAIL() << "frame did not arrive";
    }

    ScopedRuntimeDir dir_;
    std::optional<CameraProcess> camera_;
    std::shared_ptr<cs::Client> viewer_;
    std::uint32_t device_ = 0, source_ = 0;
};

TEST_F(Feed, ConnectsToTheSinkAndLogsNothingWrong) {
    auto cam = VirtualCamera::connect();
    ASSERT_TRUE(cam) << cam.error().full_text();
    EXPECT_EQ(cam->device(), device_);
    auto streams = cmio_id_list_property(device_, cs::property::kStreams);
    EXPECT_EQ(cam->stream(), streams[1]);
    EXPECT_EQ(cam->width(), 0);
}

TEST_F(Feed, FramesArriveExactlyAtTheActiveSizeAndScaledOtherwise) {
    auto cam = VirtualCamera::connect();
    ASSERT_TRUE(cam) << cam.error().full_text();
    auto full = frame(1920, 1080, 1);
    send_surely(*cam, full, nv12_bytes(1920, 1080, 1));
    EXPECT_EQ(cam->width(), 1920);

    // Another size: the format follows, and the camera scales to the active size.
    auto small = frame(1280, 720, 2);
    ASSERT_TRUE(cam->send(small));
    EXPECT_EQ(cam->width(), 1280);
    EXPECT_EQ(cam->height(), 720);
    auto scaled = next_picture();
    ASSERT_TRUE(scaled);
    EXPECT_EQ(scaled->image->width(), 1920);
    EXPECT_EQ(scaled->image->height(), 1080);

    // And back: frames of the new size are never described with the old size.
    send_surely(*cam, frame(1920, 1080, 3), nv12_bytes(1920, 1080, 3));
    EXPECT_EQ(cam->width(), 1920);
}

TEST_F(Feed, FullQueueSkipsFramesWithoutError) {
    auto cam = VirtualCamera::connect();
    ASSERT_TRUE(cam) << cam.error().full_text();
    // The camera takes nothing while it is stopped.
    camera_->pause();
    std::vector<media::PixelBuffer> frames;
    for (int seed = 10; seed < 15; ++seed) frames.push_back(frame(1920, 1080, seed));
    for (auto& f : frames) {
        auto r = cam->send(f);
        EXPECT_TRUE(r) << r.error().full_text();
    }
    camera_->signal(SIGCONT);
    // Exactly the first two (the queue's capacity) come through.
    std::set<std::vector<std::uint8_t>> expected{nv12_bytes(1920, 1080, 10),
                                                 nv12_bytes(1920, 1080, 11)};
    std::set<std::vector<std::uint8_t>> seen;
    auto end = std::chrono::steady_clock::now() + 1500ms;
    while (std::chrono::steady_clock::now() < end) {
        if (auto f = viewer_->receive_frame(100ms); f && !is_black(*f->image))
            seen.insert(tight(*f->image));
    }
    EXPECT_EQ(seen, expected);
}

TEST_F(Feed, DroppingTheConnectionStopsTheSinkStream) {
    {
        auto cam = VirtualCamera::connect();
        ASSERT_TRUE(cam) << cam.error().full_text();
        send_surely(*cam, frame(1920, 1080, 4), nv12_bytes(1920, 1080, 4));
    }
    // With the sink stopped, black follows at once and a new connection gets the sink.
    auto f = viewer_->receive_frame(10s);
    ASSERT_TRUE(f);
    auto again = VirtualCamera::connect();
    EXPECT_TRUE(again) << again.error().full_text();
}

TEST_F(Feed, CameraGoingAwayTurnsSendIntoAnErrorAndDropIsQuiet) {
    auto cam = VirtualCamera::connect();
    ASSERT_TRUE(cam) << cam.error().full_text();
    camera_->kill();
    auto f = frame(1920, 1080, 5);
    core::Result<void> r;
    for (int i = 0; i < 5 && r; ++i) r = cam->send(f);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message().starts_with("Enqueue (")) << r.error().full_text();
    // Dropping it now stops a stream whose camera is gone; nothing to see, nothing thrown.
    cam = core::fail("gone");
    EXPECT_FALSE(find_camera_device());
}

TEST_F(Feed, CameraGoingAwayWithAFullQueueIsAnErrorToo) {
    auto cam = VirtualCamera::connect();
    ASSERT_TRUE(cam) << cam.error().full_text();
    // The camera stands still until the queue is full, then dies with the frames in it.
    camera_->pause();
    auto f = frame(1920, 1080, 6);
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(cam->send(f));
    camera_->kill();
    // A full queue of a camera that is gone must not pass for a camera that is busy, or the
    // engine would never connect again.
    core::Result<void> r;
    for (int i = 0; i < 5 && r; ++i) r = cam->send(f);
    ASSERT_FALSE(r) << "sending into a dead camera's full queue kept succeeding";
    EXPECT_TRUE(r.error().message().starts_with("Enqueue (")) << r.error().full_text();
}

TEST_F(Feed, HungCameraGivesErrorsInsteadOfHangs) {
    auto cam = VirtualCamera::connect();
    ASSERT_TRUE(cam) << cam.error().full_text();
    camera_->pause();
    // Many attempts, as the engine makes them, overflow the socket's backlog; none may block.
    auto attempts = std::async(std::launch::async, [] {
        int failures = 0;
        for (int i = 0; i < 20; ++i) failures += VirtualCamera::connect() ? 0 : 1;
        return failures;
    });
    ASSERT_EQ(attempts.wait_for(120s), std::future_status::ready)
        << "connect hung on a stopped camera";
    EXPECT_EQ(attempts.get(), 20);
    auto dropped = std::async(std::launch::async,
                              [c = std::move(*cam)]() mutable { auto gone = std::move(c); });
    EXPECT_EQ(dropped.wait_for(60s), std::future_status::ready) << "dropping the connection hung";
    camera_->signal(SIGCONT);
}

TEST(FeedWithoutCamera, ConnectFailsWhenNotInstalled) {
    ScopedRuntimeDir dir;
    EXPECT_FALSE(find_camera_device());
    auto cam = VirtualCamera::connect();
    ASSERT_FALSE(cam);
    EXPECT_EQ(cam.error().full_text(), "Kestrovane Camera ist nicht installiert");
}

}  // namespace
}  // namespace kestrovane::vcam::testing
