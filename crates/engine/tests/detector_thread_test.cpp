#include "kestrovane/engine/detector_thread.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "kestrovane/core/testing/env_guard.hpp"
#include "kestrovane/core/testing/log_capture.hpp"
#include "kestrovane/core/testing/temp_dir.hpp"

namespace kestrovane::engine {
namespace {

namespace fs = std::filesystem;
using core::Label;
using core::testing::EnvGuard;
using core::testing::LogCapture;
using core::testing::TempDir;

// Both detector files there are the magenta test detector: one anchor per 32 x 32 cell, whose
// class 3 (FemaleBreastExposed) scores the share of magenta pixels in the cell.
fs::path engine_models() { return fs::path(KESTROVANE_ENGINE_TEST_MODELS); }
// The detection tests' other generated models, next to the engine's folder.
fs::path other_test_models() { return engine_models().parent_path(); }

// Generous: a load builds an ONNX Runtime session, slow under the sanitizers.
constexpr auto kReplyWait = std::chrono::seconds(60);

// A grey RGBA picture with magenta 32 x 32 cells at the given cell positions.
std::vector<std::uint8_t> picture(std::uint32_t width, std::uint32_t height,
                                  std::vector<std::pair<std::uint32_t, std::uint32_t>> cells = {}) {
    std::vector<std::uint8_t> rgba(std::size_t{width} * height * 4, 51);
    for (std::size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
    for (auto [cx, cy] : cells) {
        for (std::uint32_t y = cy * 32; y < (cy + 1) * 32; ++y) {
            for (std::uint32_t x = cx * 32; x < (cx + 1) * 32; ++x) {
                std::uint8_t* px = &rgba[(std::size_t{y} * width + x) * 4];
                px[0] = 255;
                px[1] = 0;
                px[2] = 255;
            }
        }
    }
    return rgba;
}

DetectJob load(core::DetectorModel model, std::uint32_t width, std::uint32_t height) {
    return {DetectJob::Load{model, width, height}};
}

DetectJob run(std::vector<std::uint8_t> rgba, std::uint64_t seq = 1,
              core::Instant capture = core::Clock::now(),
              std::array<float, 4> map = {1.0f, 1.0f, 0.0f, 0.0f}) {
    return {
        DetectJob::Run{std::move(rgba), {Label::FemaleBreastExposed}, capture, seq, map, 0.25f}};
}

class DetectorThreadTest : public ::testing::Test {
protected:
    // The model search looks in KESTROVANE_MODELS first; set before the thread starts, and
    // changed only while the thread waits for a job: it reads the variable when it handles a Load.
    EnvGuard models_{"KESTROVANE_MODELS", engine_models().string()};
    DetectorThread detector_ = DetectorThread::spawn();

    void send(DetectJob job) { ASSERT_TRUE(detector_.jobs().send(std::move(job))); }

    DetectResult next() {
        auto result = detector_.results().recv_for(kReplyWait);
        if (!result) {
            ADD_FAILURE() << "no result from the detector thread";
            return {DetectResult::Failed{"<none>"}};
        }
        return std::move(*result);
    }

    // The error of a Loaded reply ("" for success), or a failure when another reply came.
    std::optional<std::string> next_loaded() {
        DetectResult r = next();
        auto* loaded = std::get_if<DetectResult::Loaded>(&r.result);
        if (loaded == nullptr) {
            ADD_FAILURE() << "expected Loaded, got variant " << r.result.index();
            return "<not Loaded>";
        }
        return loaded->error;
    }

    std::string next_failed() {
        DetectResult r = next();
        auto* failed = std::get_if<DetectResult::Failed>(&r.result);
        if (failed == nullptr) {
            ADD_FAILURE() << "expected Failed, got variant " << r.result.index();
            return "<not Failed>";
        }
        return failed->error;
    }

    std::optional<DetectResult::Done> next_done() {
        DetectResult r = next();
        auto* done = std::get_if<DetectResult::Done>(&r.result);
        if (done == nullptr) {
            const auto* failed = std::get_if<DetectResult::Failed>(&r.result);
            ADD_FAILURE() << "expected Done, got variant " << r.result.index() << " "
                          << (failed ? failed->error : "");
            return std::nullopt;
        }
        return std::move(*done);
    }
};

TEST_F(DetectorThreadTest, RunBeforeAnyLoadHasNoModel) {
    EXPECT_FALSE(detector_.ready());
    send(run(picture(64, 64)));
    EXPECT_EQ(next_failed(), "kein Modell");
    EXPECT_FALSE(detector_.ready());

    // The OS gets the short form of the thread's name.
    bool named = false;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        named = named || name == "kv-detector";
    }
    EXPECT_TRUE(named);
}

TEST_F(DetectorThreadTest, ReadyBeforeLoadedThenFindsMagentaMappedAndEchoed) {
    send(load(core::DetectorModel::Fast, 128, 64));
    // The engine may send a Run as soon as it reads the flag, before it has seen Loaded.
    const auto deadline = core::Clock::now() + kReplyWait;
    while (!detector_.ready() && core::Clock::now() < deadline) std::this_thread::yield();
    ASSERT_TRUE(detector_.ready());

    const core::Instant capture = core::Clock::now() - std::chrono::milliseconds(5);
    // Half scale and an offset, all powers of two so the mapped box is exact.
    send(run(picture(128, 64, {{2, 0}}), 42, capture, {0.5f / 128, 0.5f / 64, 0.25f, 0.125f}));

    // The flag is set before the reply goes out: whoever receives Loaded reads true.
    const std::optional<std::string> error = next_loaded();
    EXPECT_TRUE(detector_.ready());
    EXPECT_EQ(error, std::nullopt);

    std::optional<DetectResult::Done> done = next_done();
    ASSERT_TRUE(done);
    EXPECT_EQ(done->seq, 42u);
    EXPECT_EQ(done->capture, capture);
    EXPECT_GT(done->inference, core::Duration::zero());
    // Cell (2, 0) spans x 64..96, y 0..32 of the input.
    const std::vector<core::Detection> expected = {
        {1.0f, 0.5f, 0.125f, 0.125f, 0.25f, Label::FemaleBreastExposed}};
    EXPECT_EQ(done->detections, expected);

    // Unwanted labels are not reported, though the square is still there.
    DetectJob other = run(picture(128, 64, {{2, 0}}), 43);
    std::get<DetectJob::Run>(other.job).labels = {Label::FaceMale};
    send(std::move(other));
    done = next_done();
    ASSERT_TRUE(done);
    EXPECT_EQ(done->seq, 43u);
    EXPECT_TRUE(done->detections.empty());
}

TEST_F(DetectorThreadTest, JobsMadeForAnotherSizeAreStale) {
    send(load(core::DetectorModel::Fast, 64, 64));
    ASSERT_EQ(next_loaded(), std::nullopt);

    struct Case {
        const char* what;
        std::size_t bytes;
    };
    const Case cases[] = {
        {"one pixel short", 64 * 64 * 4 - 4},
        {"one pixel too many", 64 * 64 * 4 + 4},
        {"one byte short", 64 * 64 * 4 - 1},
        {"empty", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> rgba = picture(64, 64, {{0, 0}});
        rgba.resize(c.bytes, 255);
        send(run(std::move(rgba)));
        EXPECT_EQ(next_failed(), "veralteter Auftrag");
    }

    // A Run sent before a Load is handled before it, at the old size; one of the old size sent
    // after it is stale.
    send(run(picture(64, 64, {{1, 1}}), 5));
    send(load(core::DetectorModel::Fast, 96, 64));
    send(run(picture(64, 64, {{1, 1}}), 6));
    send(run(picture(96, 64, {{2, 1}}), 7, core::Clock::now(), {1.0f / 96, 1.0f / 64, 0.0f, 0.0f}));
    std::optional<DetectResult::Done> done = next_done();
    ASSERT_TRUE(done);
    EXPECT_EQ(done->seq, 5u);
    EXPECT_EQ(done->detections.size(), 1u);
    EXPECT_EQ(next_loaded(), std::nullopt);
    EXPECT_EQ(next_failed(), "veralteter Auftrag");
    done = next_done();
    ASSERT_TRUE(done);
    EXPECT_EQ(done->seq, 7u);
    ASSERT_EQ(done->detections.size(), 1u);
    EXPECT_FLOAT_EQ(done->detections[0].x, 64.0f / 96);
    EXPECT_FLOAT_EQ(done->detections[0].y, 0.5f);
}

TEST_F(DetectorThreadTest, EachVariantOpensItsFile) {
    struct Case {
        core::DetectorModel model;
        const char* file;
        std::uint32_t width;
    };
    // Max shares the Accurate file; only the input size differs.
    const Case cases[] = {
        {core::DetectorModel::Fast, "320n.onnx", 64},
        {core::DetectorModel::Accurate, "640m.onnx", 96},
        {core::DetectorModel::Max, "640m.onnx", 128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        LogCapture log;
        send(load(c.model, c.width, 64));
        ASSERT_EQ(next_loaded(), std::nullopt);
        const fs::path path = fs::canonical(engine_models() / c.file);
        EXPECT_EQ(log.count("info", "kestrovane_detect",
                            "NSFW-Modell geladen: " + path.string() + " (images)"),
                  1)
            << log.text();
        send(run(picture(c.width, 64, {{1, 1}})));
        std::optional<DetectResult::Done> done = next_done();
        ASSERT_TRUE(done);
        EXPECT_EQ(done->detections.size(), 1u);
    }
}

TEST_F(DetectorThreadTest, MissingModelLeavesNoModelUntilALoadSucceeds) {
    send(load(core::DetectorModel::Fast, 64, 64));
    ASSERT_EQ(next_loaded(), std::nullopt);
    ASSERT_TRUE(detector_.ready());

    // The thread waits for its next job: the search may be pointed elsewhere now.
    TempDir empty;
    models_.set(empty.path().string());
    const std::string missing =
        "Modell 640m.onnx nicht gefunden (scripts/fetch-models.sh ausführen)";
    LogCapture log;
    send(load(core::DetectorModel::Accurate, 64, 64));
    EXPECT_EQ(next_loaded(), missing);
    EXPECT_FALSE(detector_.ready());
    EXPECT_EQ(log.count("error", "kestrovane_engine::detector", "Modell: " + missing), 1)
        << log.text();

    // The model loaded before is gone too.
    for (int i = 0; i < 2; ++i) {
        send(run(picture(64, 64, {{0, 0}})));
        EXPECT_EQ(next_failed(), "kein Modell");
    }
    EXPECT_FALSE(detector_.ready());

    models_.set(engine_models().string());
    send(load(core::DetectorModel::Accurate, 64, 64));
    EXPECT_EQ(next_loaded(), std::nullopt);
    EXPECT_TRUE(detector_.ready());
    send(run(picture(64, 64, {{0, 0}})));
    EXPECT_TRUE(next_done());
}

TEST_F(DetectorThreadTest, LoadAndInferenceErrorsCarryTheFullText) {
    // A file that is no model under the Fast name, a model with an integer output under the other.
    TempDir dir;
    fs::copy_file(other_test_models() / "broken" / "garbage.onnx", dir.path() / "320n.onnx");
    fs::copy_file(other_test_models() / "detector" / "int-output.onnx", dir.path() / "640m.onnx");
    models_.set(dir.path().string());
    LogCapture log;

    send(load(core::DetectorModel::Fast, 64, 64));
    const std::optional<std::string> error = next_loaded();
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->starts_with(
        "Modell laden: " + fs::canonical(dir.path() / "320n.onnx").string() + ": "))
        << *error;
    EXPECT_FALSE(detector_.ready());
    EXPECT_EQ(log.count("error", "kestrovane_engine::detector", "Modell: " + *error), 1)
        << log.text();

    send(load(core::DetectorModel::Accurate, 64, 64));
    ASSERT_EQ(next_loaded(), std::nullopt);
    EXPECT_TRUE(detector_.ready());
    send(run(picture(64, 64)));
    EXPECT_EQ(next_failed(), "Modell-Ausgabe ist nicht f32");
    // The engine logs failed runs; the thread logged only the failed load.
    EXPECT_EQ(log.lines_of("kestrovane_engine::detector"), 1) << log.text();
    EXPECT_TRUE(detector_.ready());
}

TEST(DetectorThread, DroppingTheHandleEndsTheThreadWithResultsUnread) {
    EnvGuard models("KESTROVANE_MODELS", engine_models().string());
    core::Receiver<DetectResult> unread;
    {
        DetectorThread detector = DetectorThread::spawn();
        unread = detector.results();
        ASSERT_TRUE(detector.jobs().send(load(core::DetectorModel::Fast, 64, 64)));
        for (std::uint64_t seq = 1; seq <= 3; ++seq)
            ASSERT_TRUE(detector.jobs().send(run(picture(64, 64), seq)));
    }
    // The handle joined the thread, which answered every job it had, then dropped its sender.
    EXPECT_EQ(unread.size(), 4u);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(unread.try_recv().has_value());
    EXPECT_EQ(unread.try_recv().error(), core::RecvError::Disconnected);
}

TEST(DetectorThread, GoesOnWhenNobodyReadsTheResults) {
    EnvGuard models("KESTROVANE_MODELS", engine_models().string());
    DetectorThread detector = DetectorThread::spawn();
    // Replies to a receiver that is gone are dropped; the thread still handles what follows.
    detector.results().reset();
    ASSERT_TRUE(detector.jobs().send(run(picture(64, 64))));
    ASSERT_TRUE(detector.jobs().send(load(core::DetectorModel::Fast, 64, 64)));
    const auto deadline = core::Clock::now() + kReplyWait;
    while (!detector.ready() && core::Clock::now() < deadline) std::this_thread::yield();
    EXPECT_TRUE(detector.ready());
    // The engine clears the flag itself when it sends a Load; nothing sets it again before one.
    detector.clear_ready();
    EXPECT_FALSE(detector.ready());
}

TEST(DetectorThread, MovingAHandleOverAnotherEndsTheOldThread) {
    EnvGuard models("KESTROVANE_MODELS", engine_models().string());
    DetectorThread detector = DetectorThread::spawn();
    core::Receiver<DetectResult> old_results = detector.results();
    DetectorThread second = DetectorThread::spawn();

    detector = std::move(second);
    // Joined during the assignment: its result sender is already gone.
    EXPECT_EQ(old_results.try_recv().error(), core::RecvError::Disconnected);
    // The handle now talks to the second thread.
    ASSERT_TRUE(detector.jobs().send(run(picture(64, 64))));
    auto reply = detector.results().recv_for(kReplyWait);
    ASSERT_TRUE(reply.has_value());
    ASSERT_TRUE(std::holds_alternative<DetectResult::Failed>(reply->result));
    EXPECT_EQ(std::get<DetectResult::Failed>(reply->result).error, "kein Modell");
}

}  // namespace
}  // namespace kestrovane::engine
