// The stream delay end to end: the real engine on the test pattern with the magenta detector,
// feeding the real camera program, watched by a viewer of the camera's source stream.

#include <kestrovane/camera/testing/camera_process.hpp>
#include <kestrovane/camera_service/client.hpp>
#include <kestrovane/vcam/testing/source_viewer.hpp>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "camera_picture.hpp"
#include "engine_fixture.hpp"

namespace kestrovane::engine::testing {
namespace {

namespace cs = camera_service;
using camera::testing::CameraProcess;
using camera::testing::ScopedRuntimeDir;
using Clock = std::chrono::steady_clock;

// Sanitized builds render and encode so slowly that the engine falls silent for longer than the
// camera program waits before it sends black pictures of its own (400 ms), and a frame's way
// through the delay takes longer than its delay: there the test checks what happens and in which
// order, not how soon, and it cannot tell the engine's black from the camera program's.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kTimed = false;
#else
constexpr bool kTimed = true;
#endif

struct Event {
    Clock::time_point at;
    Seen seen;
};

class Viewer {
public:
    Viewer() : thread_([this](std::stop_token stop) { watch(stop); }) {}

    std::vector<Event> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

    std::size_t count(Seen seen, Clock::time_point since = {}) const {
        std::lock_guard lock(mutex_);
        std::size_t n = 0;
        for (const Event& e : events_) n += e.seen == seen && e.at >= since;
        return n;
    }

private:
    void watch(const std::stop_token& stop) {
        vcam::testing::SourceViewer viewer;
        while (!stop.stop_requested()) {
            auto frame = viewer.next(100ms);
            if (!frame) continue;
            const Seen seen = classify(*frame->image);
            std::lock_guard lock(mutex_);
            events_.push_back({Clock::now(), seen});
        }
    }

    mutable std::mutex mutex_;
    std::vector<Event> events_;  // guarded by mutex_
    std::jthread thread_;
};

class StreamDelay : public EngineTest {
protected:
    void SetUp() override {
        camera_.emplace(runtime_.path());
        ASSERT_TRUE(camera_->wait_ready()) << "kestrovane-camera did not come up";
    }

    bool connected() { return status().vcam == VcamState::Connected; }

    ScopedRuntimeDir runtime_;
    std::optional<CameraProcess> camera_;
    std::optional<Viewer> viewer_;
};

TEST_F(StreamDelay, BlackFirstThenCoveredPicturesAndDiscardGoesLiveAtOnce) {
    core::Settings settings = pattern_settings();
    settings.virtual_camera = true;
    settings.stream_delay_ms = 1000;
    viewer_.emplace();
    start(settings);
    ASSERT_TRUE(wait_until([&] { return connected() && status().detector_ready; }))
        << status().detector_error.value_or("");
    ASSERT_TRUE(wait_until([&] { return viewer_->count(Seen::Covered) > 10; }))
        << "no delayed pictures";
    EXPECT_FALSE(status().delay_live);

    // Black while the delay builds up, for about the delay; then pictures, none of them black.
    std::vector<Event> events = viewer_->events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().seen, Seen::Black);
    std::size_t first = 0;
    while (events[first].seen == Seen::Black) ++first;
    const auto build_up = events[first].at - events.front().at;
    EXPECT_GE(build_up, 700ms);
    EXPECT_LE(build_up, kWaitLimit);
    if (kTimed) {
        for (std::size_t i = first; i < events.size(); ++i)
            EXPECT_NE(events[i].seen, Seen::Black) << "black between delayed pictures at " << i;
    }
    EXPECT_EQ(viewer_->count(Seen::Bar), 0u);

    const Stats s = stats();
    if (kTimed) {
        EXPECT_GT(s.delay_buffered_s, 0.5f);
    }
    EXPECT_LT(s.delay_buffered_s, 1.7f);
    EXPECT_GT(s.delay_mb, 0.0f);

    // Discarded: live at once, no black while the delay would have built up again.
    const auto discarded = Clock::now();
    engine_->send(Command{Command::DiscardDelay{}});
    ASSERT_TRUE(wait_until([&] { return status().delay_live; }));
    ASSERT_TRUE(wait_until([&] { return viewer_->count(Seen::Covered, discarded) > 5; }));
    std::this_thread::sleep_for(1500ms);
    if (kTimed) {
        EXPECT_EQ(viewer_->count(Seen::Black, discarded), 0u);
        for (const Event& e : viewer_->events())
            if (e.at >= discarded) {
                EXPECT_LT(e.at - discarded, 900ms) << "the first live picture came late";
                break;
            }
    }

    // Rebuilt: black again, then delayed pictures.
    const auto rebuilt = Clock::now();
    engine_->send(Command{Command::RebuildDelay{}});
    ASSERT_TRUE(wait_until([&] { return !status().delay_live; }));
    ASSERT_TRUE(wait_until([&] { return viewer_->count(Seen::Black, rebuilt) > 0; }));
    ASSERT_TRUE(wait_until([&] {
        events = viewer_->events();
        bool black = false;
        for (const Event& e : events) {
            if (e.at < rebuilt) continue;
            if (e.seen == Seen::Black) black = true;
            if (black && e.seen == Seen::Covered) return true;
        }
        return false;
    })) << "no delayed pictures after the rebuild";
    EXPECT_EQ(viewer_->count(Seen::Bar), 0u);
    viewer_.reset();
}

}  // namespace
}  // namespace kestrovane::engine::testing
