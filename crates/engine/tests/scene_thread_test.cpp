/*
 * A real scene thread runs here against a compositor and ONNX model files, with jobs sent through
 * jobs() and answers read from results(). The first answer is the outcome of the load, so each
 * test takes that one before it looks at anything else. After a successful load each job sent is
 * answered by Done or Failed. The model directory comes from KESTROVANE_MODELS, which has to be
 * set before the thread is spawned.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "kestrovane/core/testing/env_guard.hpp"
#include "kestrovane/core/testing/log_capture.hpp"
#include "kestrovane/core/testing/temp_dir.hpp"
#include "kestrovane/engine/scene_guard.hpp"
#include "kestrovane/media/pixel_buffer.hpp"

namespace kestrovane::engine {
namespace {

namespace fs = std::filesystem;
using core::testing::EnvGuard;
using core::testing::LogCapture;
using core::testing::TempDir;

constexpr const char* kTarget = "kestrovane_engine::scene";
// A load builds an ONNX Runtime session: slow under the sanitizers.
constexpr auto kReplyWait = std::chrono::seconds(60);

// The scene classifier that answers class 1 for magenta crops, next to the engine's models.
fs::path scene_magenta() {
    // parent_path() steps from the models directory to its sibling. With a trailing slash in the
    // macro it would return the models directory itself.
    return fs::path(KESTROVANE_ENGINE_TEST_MODELS).parent_path() / "scene-magenta";
}

// A 448 × 224 frame: magenta on the left square, green on the right one.
std::shared_ptr<const media::StagedFrame> staged(media::Compositor& compositor) {
    auto buffer = media::PixelBuffer::create(media::PixelFormat::BGRA, 448, 224);
    EXPECT_TRUE(buffer);
    for (std::uint32_t y = 0; y < 224; ++y) {
        // Rows are found by the buffer's own stride, which may be larger than the 448 × 4 bytes of
        // pixels.
        std::uint8_t* row = buffer->plane_data(0) + y * buffer->bytes_per_row(0);
        for (std::uint32_t x = 0; x < 448; ++x) {
            const bool magenta = x < 224;
            // Bytes lie in the order blue, green, red, alpha: magenta is 255, 0, 255 and green 0,
            // 255, 0.
            row[x * 4 + 0] = magenta ? 255 : 0;
            row[x * 4 + 1] = magenta ? 0 : 255;
            row[x * 4 + 2] = magenta ? 255 : 0;
            row[x * 4 + 3] = 255;
        }
    }
    auto ingested = compositor.ingest(*buffer, 448, 224);
    EXPECT_TRUE(ingested) << ingested.error().full_text();
    // The caller gets the only reference, which the use_count check further down relies on.
    return std::make_shared<const media::StagedFrame>(std::move(ingested->first));
}

class SceneThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto made = media::Compositor::create(2);
        ASSERT_TRUE(made) << made.error().full_text();
        compositor_.emplace(std::move(*made));
    }

    // Waits for one answer. A timeout or a closed channel is recorded as a test failure and
    // returned as Failed, so the test reports it instead of hanging; ASSERT macros cannot be used
    // in a function that returns a value.
    SceneResult next(SceneThread& thread) {
        auto result = thread.results().recv_for(kReplyWait);
        if (!result) {
            ADD_FAILURE() << "no result from the scene thread";
            return SceneResult{SceneResult::Failed{}};
        }
        return std::move(*result);
    }

    // Optional because create() can fail and is therefore called in SetUp, where a fatal assertion
    // skips the test body. Threads are locals of the test bodies, so they are destroyed before the
    // compositor whose inputs they were given.
    std::optional<media::Compositor> compositor_;
};

TEST_F(SceneThreadTest, ClassifiesEveryCropOfAPassInOrderAndLetsTheFrameGo) {
    EnvGuard models{"KESTROVANE_MODELS", scene_magenta().string()};
    SceneThread thread = SceneThread::spawn(compositor_->inputs());
    auto loaded = next(thread);
    ASSERT_TRUE(std::holds_alternative<SceneResult::Loaded>(loaded.result));
    EXPECT_FALSE(std::get<SceneResult::Loaded>(loaded.result).error);

    // Seven crops: one batch of five and one of two, magenta and green in turn.
    std::vector<crops::Crop> crops;
    for (int i = 0; i < 7; ++i) crops.push_back({i % 2 == 0 ? 0.0f : 224.0f, 0.0f, 224.0f});
    auto frame = staged(*compositor_);
    const scene::Geometry geometry{448, 224, {0, 0, 448, 224}};
    // The frame is copied into the job, so the test keeps a reference of its own. Pass 3 and the
    // geometry are expected back unchanged.
    ASSERT_TRUE(thread.jobs().send(SceneJob{crops, frame, 3, geometry}));

    auto result = next(thread);
    ASSERT_TRUE(std::holds_alternative<SceneResult::Done>(result.result));
    const auto& done = std::get<SceneResult::Done>(result.result);
    EXPECT_EQ(done.pass, 3u);
    EXPECT_EQ(done.geometry, geometry);
    ASSERT_EQ(done.scores.size(), crops.size());
    // Colours alternate, so a score that slipped by one place would fail, also across the batch
    // border between crop 4 (magenta) and crop 5 (green).
    for (std::size_t i = 0; i < crops.size(); ++i) {
        if (i % 2 == 0)
            EXPECT_GT(done.scores[i], 0.95f) << "magenta crop " << i;
        else
            EXPECT_LT(done.scores[i], 0.05f) << "green crop " << i;
    }
    // Only the test's reference may be left once Done has arrived, so the thread has to drop the
    // frame before it sends the result.
    EXPECT_EQ(frame.use_count(), 1);
}

TEST_F(SceneThreadTest, AFrameThatCannotBeCutFailsThePassAndTheThreadGoesOn) {
    EnvGuard models{"KESTROVANE_MODELS", scene_magenta().string()};
    // Installed before the spawn, so that nothing the thread logs is missed.
    LogCapture log;
    SceneThread thread = SceneThread::spawn(compositor_->inputs());
    ASSERT_TRUE(std::holds_alternative<SceneResult::Loaded>(next(thread).result));

    // A frame without a texture.
    ASSERT_TRUE(thread.jobs().send(
        SceneJob{{{0.0f, 0.0f, 224.0f}}, std::make_shared<const media::StagedFrame>(), 0, {}}));
    EXPECT_TRUE(std::holds_alternative<SceneResult::Failed>(next(thread).result));
    EXPECT_NE(log.text().find("Szenen-Eingabe: "), std::string::npos) << log.text();

    // A usable frame sent to the same thread shows that the failed pass did not end its loop.
    ASSERT_TRUE(thread.jobs().send(SceneJob{{{0.0f, 0.0f, 224.0f}}, staged(*compositor_), 1, {}}));
    EXPECT_TRUE(std::holds_alternative<SceneResult::Done>(next(thread).result));
}

TEST_F(SceneThreadTest, AModelThatCannotBeLoadedIsReportedAndEndsTheThread) {
    TempDir dir;
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // thread opens it.
    std::ofstream(dir.path() / "nsfw-vit224.onnx") << "not a model";
    EnvGuard models{"KESTROVANE_MODELS", dir.path().string()};
    LogCapture log;
    SceneThread thread = SceneThread::spawn(compositor_->inputs());

    auto loaded = next(thread);
    ASSERT_TRUE(std::holds_alternative<SceneResult::Loaded>(loaded.result));
    const auto& error = std::get<SceneResult::Loaded>(loaded.result).error;
    ASSERT_TRUE(error);
    EXPECT_TRUE(log.has("warning", kTarget, "Szenen-Modell: " + *error)) << log.text();
    // The thread has ended: its result sender is gone.
    auto after = thread.results().recv_for(kReplyWait);
    // Disconnected, not a timeout: a thread that was still alive but silent would use up the wait
    // instead.
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error(), core::RecvError::Disconnected);
}

}  // namespace
}  // namespace kestrovane::engine
