#include <kestrovane/camera/testing/camera_process.hpp>
#include <kestrovane/core/thread.hpp>
#include <kestrovane/engine/camera_link.hpp>
#include <kestrovane/media/pixel_buffer.hpp>

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kestrovane::engine {
namespace {

using namespace std::chrono_literals;
using camera::testing::CameraProcess;
using camera::testing::ScopedRuntimeDir;
using Clock = std::chrono::steady_clock;
using Outcome = std::optional<core::Result<vcam::VirtualCamera>>;

// How many attempt threads of any link are alive in this process, given up ones included.
std::size_t attempt_threads() {
    const std::string name = core::os_thread_name(CameraLink::kThreadName);
    std::size_t count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name) ++count;
    }
    return count;
}

bool wait_until(const auto& condition, std::chrono::milliseconds limit = 20s) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return condition();
}

Outcome wait_for_outcome(CameraLink& link, std::chrono::milliseconds limit = 20s) {
    Outcome outcome;
    wait_until([&] { return (outcome = link.take_outcome()).has_value(); }, limit);
    return outcome;
}

media::PixelBuffer grey_frame(std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> bytes(std::size_t(w) * h * 3 / 2, 128);
    auto frame = media::PixelBuffer::from_nv12(w, h, bytes);
    EXPECT_TRUE(frame) << frame.error().full_text();
    return std::move(*frame);
}

// Calls f and tells how long it took.
Clock::duration timed(const auto& f) {
    const auto start = Clock::now();
    f();
    return Clock::now() - start;
}

class CameraLinkTest : public ::testing::Test {
protected:
    void start_camera() {
        camera_.emplace(dir_.path());
        ASSERT_TRUE(camera_->wait_ready()) << "kestrovane-camera did not come up";
    }

    void TearDown() override {
        // Given-up attempts end once the camera answers or is gone; none may outlive the test,
        // nor still read the runtime folder of this one when the next begins.
        camera_.reset();
        EXPECT_TRUE(wait_until([] { return attempt_threads() == 0; }))
            << "an attempt thread did not end after its camera went away";
    }

    ScopedRuntimeDir dir_;
    std::optional<CameraProcess> camera_;
};

TEST_F(CameraLinkTest, NothingHappensBeforeTheFirstRequest) {
    CameraLink link;
    EXPECT_FALSE(link.in_flight());
    EXPECT_FALSE(link.take_outcome());
    link.cancel();
    EXPECT_EQ(attempt_threads(), 0u);
}

TEST_F(CameraLinkTest, WithoutTheCameraProgramTheOutcomeIsNotInstalled) {
    CameraLink link;
    ASSERT_TRUE(link.request());
    auto outcome = wait_for_outcome(link);
    ASSERT_TRUE(outcome) << "the attempt did not finish";
    ASSERT_FALSE(*outcome);
    EXPECT_EQ(outcome->error().full_text(), "Kestrovane Camera ist nicht installiert");
    EXPECT_FALSE(link.in_flight());
    EXPECT_FALSE(link.take_outcome()) << "one attempt, one outcome";

    // The engine retries later on the same thread: another attempt, another outcome.
    ASSERT_TRUE(link.request());
    outcome = wait_for_outcome(link);
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(*outcome);
    EXPECT_EQ(attempt_threads(), 1u);
}

TEST_F(CameraLinkTest, ARunningCameraProgramGivesACameraThatTakesFrames) {
    start_camera();
    CameraLink link;
    ASSERT_TRUE(link.request());
    auto outcome = wait_for_outcome(link);
    ASSERT_TRUE(outcome) << "the attempt did not finish";
    ASSERT_TRUE(*outcome) << outcome->error().full_text();
    EXPECT_FALSE(link.in_flight());

    // The camera moves to the engine thread and sends there.
    vcam::VirtualCamera camera = std::move(**outcome);
    auto sent = camera.send(grey_frame(1280, 720));
    EXPECT_TRUE(sent) << sent.error().full_text();
    EXPECT_EQ(camera.width(), 1280);
    EXPECT_EQ(camera.height(), 720);
}

TEST_F(CameraLinkTest, AFrozenCameraProgramNeverKeepsTheCallerWaiting) {
    start_camera();
    camera_->pause();
    CameraLink link;
    // A call that waited on the frozen program would wait until it goes on, or at least for the
    // camera service's one-second reply timeout; one that does not wait returns within
    // microseconds, and within this bound even on a machine too busy to run it at once.
    constexpr auto kAtOnce = 500ms;
    EXPECT_LT(timed([&] { EXPECT_TRUE(link.request()); }), kAtOnce);
    // For as long as the program stands still, the attempt hangs and every call returns at once.
    const auto frozen_until = Clock::now() + 300ms;
    while (Clock::now() < frozen_until) {
        EXPECT_LT(timed([&] { EXPECT_FALSE(link.take_outcome()); }), kAtOnce);
        EXPECT_LT(timed([&] { EXPECT_TRUE(link.in_flight()); }), kAtOnce);
        EXPECT_LT(timed([&] { EXPECT_FALSE(link.request()) << "a second attempt started"; }),
                  kAtOnce);
        std::this_thread::sleep_for(20ms);
    }
    camera_->signal(SIGCONT);
    auto outcome = wait_for_outcome(link);
    ASSERT_TRUE(outcome) << "the attempt did not finish after the program went on";
    EXPECT_FALSE(link.in_flight());
    // Whether it connected depends on how long the program stood still against the camera
    // service's reply timeout; a camera it did connect works.
    if (*outcome) {
        EXPECT_TRUE((*outcome)->send(grey_frame(640, 360)));
    }
}

TEST_F(CameraLinkTest, CancelDiscardsAFinishedOutcomeNotTakenYet) {
    start_camera();
    CameraLink link;
    ASSERT_TRUE(link.request());
    ASSERT_TRUE(wait_until([&] { return !link.in_flight(); }));
    link.cancel();
    EXPECT_FALSE(link.take_outcome());

    // The link still works afterwards.
    ASSERT_TRUE(link.request());
    auto outcome = wait_for_outcome(link);
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(*outcome) << outcome->error().full_text();
}

TEST_F(CameraLinkTest, CancelDiscardsTheOutcomeOfAnAttemptInFlight) {
    start_camera();
    camera_->pause();
    CameraLink link;
    ASSERT_TRUE(link.request());
    std::this_thread::sleep_for(50ms);
    link.cancel();
    EXPECT_FALSE(link.in_flight());
    camera_->signal(SIGCONT);
    // The cancelled attempt finishes within the service's reply timeout; its outcome must never
    // show up, not even long after.
    const auto watched_until = Clock::now() + 1500ms;
    while (Clock::now() < watched_until) {
        ASSERT_FALSE(link.take_outcome()) << "the outcome of a cancelled attempt came through";
        EXPECT_FALSE(link.in_flight());
        std::this_thread::sleep_for(20ms);
    }

    ASSERT_TRUE(link.request());
    auto outcome = wait_for_outcome(link);
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(*outcome) << outcome->error().full_text();
    EXPECT_FALSE(link.take_outcome());
}

TEST_F(CameraLinkTest, ARequestAfterCancelRunsOnceTheCancelledAttemptIsThrough) {
    start_camera();
    camera_->pause();
    CameraLink link;
    ASSERT_TRUE(link.request());
    std::this_thread::sleep_for(50ms);
    link.cancel();
    // The user switches the camera on again while the old attempt still hangs: a new attempt is
    // due, and only its outcome counts.
    EXPECT_TRUE(link.request());
    EXPECT_TRUE(link.in_flight());
    EXPECT_FALSE(link.request());
    camera_->signal(SIGCONT);
    auto outcome = wait_for_outcome(link);
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(*outcome) << outcome->error().full_text();
    EXPECT_FALSE(link.in_flight());
    EXPECT_FALSE(link.take_outcome()) << "the cancelled attempt's outcome came through too";
}

TEST_F(CameraLinkTest, DroppingTheLinkDuringAHungAttemptGivesTheThreadUp) {
    start_camera();
    camera_->pause();
    std::optional<CameraLink> link(std::in_place);
    ASSERT_TRUE(link->request());
    std::this_thread::sleep_for(50ms);
    const auto took = timed([&] { link.reset(); });
    // The drop waits a little for the attempt, then leaves it to its thread, which still runs:
    // the thread count shows that it did not wait for the attempt, the time only that it did not
    // hang.
    EXPECT_GE(took, CameraLink::kStopWait * 9 / 10);
    EXPECT_LT(took, CameraLink::kStopWait * 10);
    EXPECT_EQ(attempt_threads(), 1u) << "the drop waited for the attempt to end";
    camera_->signal(SIGCONT);
    EXPECT_TRUE(wait_until([] { return attempt_threads() == 0; }))
        << "the given-up thread did not end";
}

TEST_F(CameraLinkTest, DroppingWaitsForTheAttemptOnceTooManyThreadsWereGivenUp) {
    start_camera();
    camera_->pause();
    std::vector<std::optional<CameraLink>> links(CameraLink::kMaxGivenUp + 1);
    for (auto& link : links) {
        link.emplace();
        ASSERT_TRUE(link->request());
    }
    std::this_thread::sleep_for(50ms);
    for (std::size_t i = 0; i < CameraLink::kMaxGivenUp; ++i)
        EXPECT_LT(timed([&] { links[i].reset(); }), 700ms) << "link " << i;
    // The attempts hang behind one another in the frozen program, each for the service's reply
    // timeout: the last drop has no budget left and lasts until its own attempt is over.
    const auto took = timed([&] { links.back().reset(); });
    EXPECT_GT(took, 2 * CameraLink::kStopWait);
    EXPECT_LT(took, 30s);
    EXPECT_LE(attempt_threads(), CameraLink::kMaxGivenUp);
}

}  // namespace
}  // namespace kestrovane::engine
