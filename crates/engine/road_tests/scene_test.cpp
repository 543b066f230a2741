// The scene check on the whole road: the engine on the test pattern with a scene classifier that
// answers to the magenta bar, while the detector looks for a label it never reports. Whatever
// hides the bar then is the scene check's doing.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine_fixture.hpp"

namespace kestrovane::engine::testing {
namespace {

std::string models(const char* name) {
    return (std::filesystem::path(KESTROVANE_ENGINE_TEST_MODELS).parent_path() / name).string();
}

core::Settings scene_settings() {
    core::Settings s = pattern_settings();
    s.scene_guard = true;
    // The magenta detector scores only its own class: with another label it finds nothing.
    s.labels = {core::Label::FaceFemale};
    return s;
}

class SceneRoadTest : public EngineTest {};

TEST_F(SceneRoadTest, TheSceneCheckHidesTheMagentaBar) {
    EnvGuard models_here{"KESTROVANE_MODELS", models("engine-scene")};
    start(scene_settings());
    engine_->shared()->preview_on = true;
    ASSERT_TRUE(wait_until([&] { return status().scene_ready && status().detector_ready; }))
        << status().scene_error.value_or("") << status().detector_error.value_or("");
    EXPECT_FALSE(status().scene_error);

    ASSERT_TRUE(wait_until([&] {
        auto p = probe();
        return p && !p->magenta_bar && !engine_->shared()->rects()->empty();
    })) << "the scene check should cover the bar";
    EXPECT_GT(stats().scene_ms, 0.0f);

    // Crops over the bar (x from 4/7 to 5/7), not the whole frame: the coloured bars at the
    // left stay out of them.
    const auto rects = *engine_->shared()->rects();
    ASSERT_FALSE(rects.empty());
    for (const core::CensorRect& r : rects) {
        EXPECT_LT(r.x, 5.0f / 7) << r.x << " " << r.w;
        EXPECT_GT(r.x + r.w, 4.0f / 7) << r.x << " " << r.w;
        EXPECT_GT(r.x, 0.3f) << "a crop over the coloured bars on the left";
    }
}

TEST_F(SceneRoadTest, ABrokenSceneModelIsReportedAndFramesFlowWithoutIt) {
    EnvGuard models_here{"KESTROVANE_MODELS", models("engine-scene-broken")};
    start(scene_settings());
    engine_->shared()->preview_on = true;
    ASSERT_TRUE(wait_until([&] { return status().scene_error.has_value(); }));
    EXPECT_FALSE(status().scene_ready);

    // No longer loading: frames go out with what the detector finds, which is nothing here, so
    // the bar shows.
    ASSERT_TRUE(wait_until([&] {
        auto p = probe();
        return p && p->magenta_bar;
    })) << "frames should no longer be covered whole";
    EXPECT_TRUE(engine_->shared()->rects()->empty());
}

}  // namespace
}  // namespace kestrovane::engine::testing
