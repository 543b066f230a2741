// The engine's promise, end to end: with protection on, no frame that reaches a viewer of the
// virtual camera shows what the detector keys on (the test pattern's magenta bar) uncovered,
// whatever happens meanwhile: settings changes, model reloads, a detector slower than the frame
// period or one that cannot load, protection switched off and on, a camera program that hangs or
// restarts. Zero leaks is the only passing figure.

#include <signal.h>
#include <kestrovane/camera/testing/camera_process.hpp>
#include <kestrovane/camera_service/client.hpp>
#include <kestrovane/vcam/testing/source_viewer.hpp>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "camera_picture.hpp"
#include "engine_fixture.hpp"

namespace kestrovane::engine::testing {
namespace {

namespace cs = camera_service;
using camera::testing::CameraProcess;
using camera::testing::ScopedRuntimeDir;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Long enough to count a few renders even where the engine makes only a frame or two a second.
constexpr auto kFreezeWindow = 8s;
#else
constexpr auto kFreezeWindow = 4s;
#endif

// Watches the camera's source stream the way a streaming program does, reconnecting whenever the
// camera program goes away, and checks every picture.
class Viewer {
public:
    Viewer() : thread_([this](std::stop_token stop) { watch(stop); }) {}

    // While strict, a picture showing the bar counts as a leak. While armed and not strict, the
    // first picture with the bar covered makes the viewer strict: the camera forwards pictures
    // in the order the engine made them, so every later one was made after that one. Covered
    // means dark where the bar is: the pattern's white band also hides the magenta for a few
    // frames of every sweep, in frames made before protection came back on.
    std::atomic<bool> strict{true};
    std::atomic<bool> armed{false};
    std::atomic<std::uint64_t> pictures{0};
    std::atomic<std::uint64_t> blacks{0};
    std::atomic<std::uint64_t> leaks{0};
    // Pictures showing the bar, whether they count as leaks or not.
    std::atomic<std::uint64_t> bars{0};

private:
    void watch(std::stop_token stop) {
        vcam::testing::SourceViewer viewer;
        while (!stop.stop_requested()) {
            auto frame = viewer.next(100ms);
            if (!frame) continue;
            const Seen seen = classify(*frame->image);
            if (seen == Seen::Black) {
                blacks.fetch_add(1);
                continue;
            }
            pictures.fetch_add(1);
            if (!strict.load() && armed.load() && seen == Seen::Covered) strict = true;
            if (seen == Seen::Bar) bars.fetch_add(1);
            if (strict.load() && seen == Seen::Bar) leaks.fetch_add(1);
        }
    }

    std::jthread thread_;
};

class Promise : public EngineTest {
protected:
    void SetUp() override {
        camera_.emplace(runtime_.path());
        ASSERT_TRUE(camera_->wait_ready()) << "kestrovane-camera did not come up";
    }

    core::Settings settings_ = [] {
        core::Settings s = pattern_settings();
        s.virtual_camera = true;
        return s;
    }();

    void configure(const std::function<void(core::Settings&)>& change) {
        change(settings_);
        engine_->configure(settings_);
    }

    // Runs for a while, then checks nothing leaked so far and, unless the phase shows no
    // pictures, that pictures kept coming: a leak count over a viewer that saw nothing proves
    // nothing. How many came is the machine's business, so only progress is asked for, and a
    // starved machine gets the whole wait limit to show it.
    enum class Pictures : std::uint8_t { Expected, None };
    void run_for(std::chrono::milliseconds time, const char* phase,
                 Pictures pictures = Pictures::Expected) {
        const std::uint64_t before = viewer_->pictures.load();
        std::this_thread::sleep_for(time);
        if (pictures == Pictures::Expected) {
            EXPECT_TRUE(wait_until([&] { return viewer_->pictures.load() > before; }))
                << "no pictures during " << phase;
        }
        EXPECT_EQ(viewer_->leaks.load(), 0u) << "after " << phase;
    }

    bool connected() { return status().vcam == VcamState::Connected; }

    ScopedRuntimeDir runtime_;
    std::optional<CameraProcess> camera_;
    std::optional<Viewer> viewer_;
};

// What runs beside the detector: the scene check (this folder has no scene model, so the imported
// one is found), the stream delay, through which every picture then reaches the viewer, and the
// text check with the real text models (found in the source tree), whose scans every frame waits
// for.
struct Road {
    const char* name;
    bool scene_check;
    std::uint32_t delay_ms;
    bool text_check = false;
};

class PromiseOnRoad : public Promise, public ::testing::WithParamInterface<Road> {};

TEST_P(PromiseOnRoad, NoFrameShowsTheKeyedRegionWhateverHappens) {
    const EnvGuard models("KESTROVANE_MODELS", KESTROVANE_ENGINE_TEST_MODELS "-slow");
    const Road road = GetParam();
    settings_.scene_guard = road.scene_check;
    settings_.stream_delay_ms = road.delay_ms;
    settings_.text_guard = road.text_check;
    settings_.text_terms = {"Kestrovane", "Testbild", "geheim"};
    settings_.text_emails = true;
    settings_.text_phones = true;
    viewer_.emplace();
    start(settings_);
    ASSERT_TRUE(wait_until([&] {
        const Status s = status();
        return connected() && s.detector_ready && (!road.scene_check || s.scene_ready) &&
               (!road.text_check || s.text_ready);
    })) << status().detector_error.value_or("")
        << status().scene_error.value_or("") << status().text_error.value_or("");
    ASSERT_TRUE(wait_until([&] { return viewer_->pictures.load() > 10; }));
    run_for(8s, "start");

    configure([](core::Settings& s) { s.resolution = core::Resolution::P1080; });
    run_for(2s, "resolution change");
    // Back to 720p for the rest: sanitized builds render 1080p at a few frames per second.
    configure([](core::Settings& s) { s.resolution = core::Resolution::P720; });
    run_for(1s, "second resolution change");
    configure([](core::Settings& s) { s.frame_rate = core::FrameRate::Fps60; });
    run_for(2s, "frame-rate change");

    // The larger model of this folder is built to take several frame periods per scan, so the
    // frames outrun the detector. How much slower it runs than the fast one is the machine's and
    // the build's business, not the promise's, and a busy machine blurs it: it is not measured
    // here.
    configure([](core::Settings& s) { s.model = core::DetectorModel::Accurate; });
    ASSERT_TRUE(wait_until([&] { return status().detector_ready; }));
    run_for(6s, "slow detector");
    configure([](core::Settings& s) { s.model = core::DetectorModel::Fast; });
    run_for(2s, "model reload");

    configure([](core::Settings& s) { s.source.reset(); });
    run_for(500ms, "source removed", Pictures::None);
    configure([](core::Settings& s) { s.source = core::SourceId::test_pattern(); });
    run_for(2s, "source back");

    // Protection off shows the bar, as the user asked. From the first picture with the bar
    // covered again, none may show it. The viewer is armed only once it has shown the bar:
    // pictures arrive in the order the engine made them, so every covered one from before
    // protection went off has been seen by then. A fixed wait is not enough where the machine is
    // starved: the engine takes the change late and the camera program forwards late.
    viewer_->strict = false;
    const std::uint64_t bars_before = viewer_->bars.load();
    configure([](core::Settings& s) { s.protection_enabled = false; });
    std::this_thread::sleep_for(1s + 2 * std::chrono::milliseconds(road.delay_ms));
    ASSERT_TRUE(wait_until([&] { return viewer_->bars.load() > bars_before; }))
        << "protection off should show the bar";
    configure([](core::Settings& s) { s.protection_enabled = true; });
    viewer_->armed = true;
    ASSERT_TRUE(wait_until([&] { return viewer_->strict.load(); }));
    run_for(6s, "protection back on");

    // A camera program that hangs must not hold up the output. Switching the virtual camera off
    // and on makes the engine connect again, every 2 s, to a camera that does not answer.
    const auto renders_over = [&](std::chrono::milliseconds time) {
        const int before = notified_.load();
        std::this_thread::sleep_for(time);
        return notified_.load() - before;
    };
    engine_->shared()->preview_on = true;
    const int running = renders_over(kFreezeWindow);
    camera_->pause();
    configure([](core::Settings& s) { s.virtual_camera = false; });
    configure([](core::Settings& s) { s.virtual_camera = true; });
    const int frozen = renders_over(kFreezeWindow);
    // An engine that waited for the frozen program would render next to nothing; one that goes
    // on renders about as often as before. The margin is wide because a busy machine's render
    // rate swings between the two windows on its own. With the text check, a frame waits for a
    // scan that takes most of the 400 ms drop age, so how many frames go out swings with every
    // scan's time: the renders no longer show a wait for the camera. The other roads measure it;
    // this one still checks that nothing leaks meanwhile.
    if (!road.text_check) {
        EXPECT_GE(frozen, running / 4)
            << "the engine waited for a frozen camera program (" << running << " renders before)";
        EXPECT_GT(frozen, 0) << "the engine waited for a frozen camera program";
    }
    EXPECT_NE(status().vcam, VcamState::Connected);
    camera_->signal(SIGCONT);
    ASSERT_TRUE(wait_until([&] { return connected(); }));
    run_for(2s, "camera program resumed");

    // A camera program that ends and starts again is fed again.
    camera_.reset();
    ASSERT_TRUE(wait_until([&] { return status().vcam == VcamState::NotInstalled; }));
    camera_.emplace(runtime_.path());
    ASSERT_TRUE(camera_->wait_ready());
    // A few pictures, not a rate: with the text check, frames whose scan took longer than the
    // drop age are dropped, and a busy machine gets only a few a second through.
    constexpr std::uint64_t fed_again = 3;
    const std::uint64_t before = viewer_->pictures.load();
    ASSERT_TRUE(wait_until([&] {
        return connected() && viewer_->pictures.load() > before + fed_again;
    })) << viewer_->pictures.load() - before
        << " pictures since the camera program came back";
    run_for(6s, "camera program restarted");

    EXPECT_EQ(viewer_->leaks.load(), 0u);
    EXPECT_GT(stats().failsafe_frames, 0u) << "the reloads should have been covered";
    if (road.scene_check) {
        EXPECT_TRUE(status().scene_ready) << status().scene_error.value_or("");
        EXPECT_GT(stats().scene_ms, 0.0f) << "the scene check should have classified passes";
    }
    if (road.text_check) {
        EXPECT_TRUE(status().text_ready) << status().text_error.value_or("");
        EXPECT_GT(stats().text_ms, 0.0f) << "the text check should have scanned frames";
    }
    viewer_.reset();
}

INSTANTIATE_TEST_SUITE_P(Promise, PromiseOnRoad,
                         ::testing::Values(Road{"Detector", false, 0},
                                           Road{"SceneCheckAndDelay", true, 1000},
                                           Road{"TextCheck", false, 0, true}),
                         [](const ::testing::TestParamInfo<Road>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(Promise, ADetectorThatCannotLoadLeavesOnlyCoveredFrames) {
    const EnvGuard models("KESTROVANE_MODELS", KESTROVANE_ENGINE_TEST_MODELS "-broken");
    viewer_.emplace();
    settings_.model = core::DetectorModel::Accurate;
    start(settings_);
    ASSERT_TRUE(wait_until([&] { return connected() && status().detector_error.has_value(); }));
    const std::uint64_t before = viewer_->pictures.load();
    ASSERT_TRUE(wait_until(
        [&] { return viewer_->pictures.load() > before + 30 && stats().failsafe_frames > 30; }));
    EXPECT_EQ(viewer_->leaks.load(), 0u) << "after the failed load";
    // The working model loads and the frames show again, with the bar covered.
    configure([](core::Settings& s) { s.model = core::DetectorModel::Fast; });
    ASSERT_TRUE(wait_until([&] { return status().detector_ready; }));
    run_for(2s, "model fixed");
    EXPECT_EQ(viewer_->leaks.load(), 0u);
    viewer_.reset();
}

}  // namespace
}  // namespace kestrovane::engine::testing
