// The stream delay end to end: the real engine on the test pattern with the magenta detector,
// feeding the real camera program, watched by a viewer of the camera's source stream.

#include <kestrovane/camera/testing/camera_process.hpp>
#include <kestrovane/camera_service/client.hpp>
#include <kestrovane/vcam/testing/source_viewer.hpp>

#include <algorithm>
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

// The camera program's own black comes this long after the last picture it was fed.
constexpr auto kCameraSilence = 400ms;

struct Event {
    Clock::time_point at;           // when the viewer got it
    std::chrono::nanoseconds sent;  // the camera program's send stamp
    Seen seen;
};

// Whether every black from `first` on is one the camera program made while the engine stood
// still: it comes at least the camera's silence after the last picture. A busy machine may stall
// the engine that long; black the engine itself sends comes a frame period after a picture.
// `longest` is set to the longest wait between two pictures.
bool only_silence_blacks(const std::vector<Event>& events, std::size_t first,
                         std::chrono::nanoseconds& longest) {
    bool only_silence = true;
    std::optional<std::chrono::nanoseconds> last_picture;
    longest = {};
    for (std::size_t i = first; i < events.size(); ++i) {
        const Event& e = events[i];
        if (e.seen != Seen::Black) {
            if (last_picture) longest = std::max(longest, e.sent - *last_picture);
            last_picture = e.sent;
            continue;
        }
        // The program stamps a frame a moment after it took the time it measures silence from.
        if (last_picture && e.sent - *last_picture < kCameraSilence - 10ms) {
            ADD_FAILURE() << "black "
                          << std::chrono::duration_cast<std::chrono::milliseconds>(e.sent -
                                                                                   *last_picture)
                                 .count()
                          << " ms after a picture, at " << i;
            only_silence = false;
        }
    }
    return only_silence;
}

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
            events_.push_back({Clock::now(), std::chrono::nanoseconds(frame->host_time_ns), seen});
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
        std::chrono::nanoseconds longest{};
        EXPECT_TRUE(only_silence_blacks(events, first, longest))
            << "black between delayed pictures";
    }
    EXPECT_EQ(viewer_->count(Seen::Bar), 0u);

    const Stats s = stats();
    if (kTimed) {
        EXPECT_GT(s.delay_buffered_s, 0.5f);
    }
    EXPECT_LT(s.delay_buffered_s, 1.7f);
    EXPECT_GT(s.delay_mb, 0.0f);

    // Discarded: live at once, no black while the delay would have built up again, and no
    // pause as long as the delay either. The pictures' send stamps show it, from the last picture
    // before the discard on; a busy machine's stalls stay well short of the delay.
    const auto discarded = Clock::now();
    engine_->send(Command{Command::DiscardDelay{}});
    ASSERT_TRUE(wait_until([&] { return status().delay_live; }));
    ASSERT_TRUE(wait_until([&] { return viewer_->count(Seen::Covered, discarded) > 5; }));
    std::this_thread::sleep_for(1500ms);
    if (kTimed) {
        events = viewer_->events();
        std::size_t from = 0;
        for (std::size_t i = 0; i < events.size() && events[i].at < discarded; ++i)
            if (events[i].seen != Seen::Black) from = i;
        std::chrono::nanoseconds longest{};
        EXPECT_TRUE(only_silence_blacks(events, from, longest)) << "black after the discard";
        EXPECT_LT(longest, std::chrono::milliseconds(settings.stream_delay_ms))
            << "the pictures stopped as if the delay built up again";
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
