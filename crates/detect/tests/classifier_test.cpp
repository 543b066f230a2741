/*
 * Checks Classifier on small generated models, along with the two plain functions that choose a
 * model file and turn two logits into a probability. The load helper points KESTROVANE_MODELS at
 * one model folder; the tests then feed crops with known answers and compare probabilities, error
 * texts or the log line. A crop is kCropValues floats, stored plane after plane, and crops follow
 * each other without gaps.
 */
#include <cmath>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "helpers.hpp"
#include "kestrovane/detect/classifier.hpp"

namespace kestrovane::detect {
namespace {

using testing::EnvGuard;

// Loads the classifier from one of the generated model folders.
Classifier load(const char* folder, std::size_t batch) {
    // Has to be alive while Classifier::load looks for its file, because the folder is named only
    // through the environment.
    EnvGuard models("KESTROVANE_MODELS", (testing::test_models() / folder).string());
    auto c = Classifier::load(batch);
    EXPECT_TRUE(c.has_value()) << c.error().full_text();
    return std::move(*c);
}

// k crops, crop i filled with values[i].
std::vector<float> uniform_crops(const std::vector<float>& values) {
    std::vector<float> crops;
    for (float v : values) crops.insert(crops.end(), kCropValues, v);
    return crops;
}

TEST(Classifier, LoadFixesTheBatchAndLogs) {
    testing::LogCapture log;
    Classifier c = load("scene-linear", 5);
    EXPECT_EQ(c.batch(), 5u);
    EXPECT_EQ(c.session().input_shape(0).value(), (std::vector<std::int64_t>{5, 3, 224, 224}));
    // The log names the resolved path, so the expected one is resolved too; a link in the folder's
    // path would otherwise break the comparison.
    const auto path =
        std::filesystem::canonical(testing::test_models() / "scene-linear" / "nsfw-vit224.onnx");
    EXPECT_TRUE(log.has("info", "kestrovane_detect",
                        "Szenen-Modell geladen: " + path.string() + " (5×224)"))
        << log.text();
}

TEST(Classifier, TheFirstModelFileWinsOverTheImportedOne) {
    // Both names hold a generated model in a folder of their own; the log line says which loaded.
    struct Case {
        const char* what;
        std::vector<std::string_view> present;
        std::string_view loaded;
    };
    const std::vector<Case> cases = {
        {"only the imported model", {kSceneFallbackModelFile}, kSceneFallbackModelFile},
        {"both: the first file wins", {kSceneFallbackModelFile, kSceneModelFile}, kSceneModelFile},
        {"only the first file", {kSceneModelFile}, kSceneModelFile},
    };
    const auto source = testing::test_models() / "scene-linear" / "nsfw-vit224.onnx";
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // A new folder for each case, so a model copied for an earlier case cannot win in a later
        // one.
        testing::TempDir folder;
        for (std::string_view name : k.present)
            std::filesystem::copy_file(source, folder.path() / name);
        EnvGuard models("KESTROVANE_MODELS", folder.path().string());
        // This case has put only the fallback into the folder, so finding the first name means it
        // comes from elsewhere and would win. The skip leaves the whole test, not just this case.
        if (k.loaded == kSceneFallbackModelFile && find_model(kSceneModelFile))
            GTEST_SKIP() << "a real " << kSceneModelFile << " is installed and wins";
        testing::LogCapture log;
        auto c = Classifier::load(5);
        ASSERT_TRUE(c.has_value()) << c.error().full_text();
        const auto path = std::filesystem::canonical(folder.path() / k.loaded);
        EXPECT_TRUE(log.has("info", "kestrovane_detect",
                            "Szenen-Modell geladen: " + path.string() + " (5×224)"))
            << log.text();
    }
}

TEST(Classifier, ChoiceOfTheModelFile) {
    const std::filesystem::path vit = "/m/nsfw-vit224.onnx";
    const std::filesystem::path mobilenet = "/m/nsfw-mobilenet224.onnx";
    EXPECT_EQ(choose_scene_model(vit, mobilenet).value(), vit);
    EXPECT_EQ(choose_scene_model(vit, std::nullopt).value(), vit);
    EXPECT_EQ(choose_scene_model(std::nullopt, mobilenet).value(), mobilenet);
    const auto none = choose_scene_model(std::nullopt, std::nullopt);
    // Must stop the test here: reading error() is only valid when there is no value.
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().full_text(),
              "Modell nsfw-vit224.onnx oder nsfw-mobilenet224.onnx nicht gefunden "
              "(scripts/fetch-models.sh ausführen)");
}

TEST(Classifier, PaddingAndCropCounts) {
    // Logits (0, 20 × mean of 2v − 1): a crop of v = 0.5 gives exactly 0.5, so the mapping of the
    // input and the softmax both show in the result.
    Classifier c = load("scene-linear", 5);
    struct Case {
        const char* what;
        std::vector<float> crops;
        std::vector<float> expected;
    };
    // Five whole crops and ten stray values, far short of a sixth crop.
    std::vector<float> extra = uniform_crops({0.5f, 0.5f, 0.5f, 0.5f, 0.5f});
    extra.insert(extra.end(), 10, 1.0f);
    // A crop of ones has 2v − 1 = 1 and so logits (0, 20); a crop of zeros has −1 and (0, −20).
    const float p1 = class1_probability(0.0f, 20.0f);
    const float p0 = class1_probability(0.0f, -20.0f);
    const std::vector<Case> cases = {
        {"no crops: the model still runs, nothing comes back", {}, {}},
        {"fewer crops than the batch: the padding's results are dropped",
         uniform_crops({0.5f, 1.0f}),
         {0.5f, p1}},
        {"a full batch", uniform_crops({0.0f, 0.5f, 1.0f, 0.5f, 0.0f}), {p0, 0.5f, p1, 0.5f, p0}},
        {"a partial crop at the end does not count", extra, {0.5f, 0.5f, 0.5f, 0.5f, 0.5f}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        auto run = c.run(k.crops);
        ASSERT_TRUE(run.has_value()) << run.error().full_text();
        ASSERT_EQ(run->probabilities.size(), k.expected.size());
        for (std::size_t i = 0; i < k.expected.size(); ++i)
            EXPECT_NEAR(run->probabilities[i], k.expected[i], 1e-5f) << i;
    }
    // The expected values come from class1_probability itself, so they are pinned here on their
    // own.
    EXPECT_GT(p1, 0.999f);
    EXPECT_LT(p0, 0.001f);
}

TEST(Classifier, TooManyCropsAndStillUsable) {
    Classifier c = load("scene-linear", 2);
    auto run = c.run(uniform_crops({0.5f, 0.5f, 0.5f}));
    ASSERT_FALSE(run.has_value());
    EXPECT_EQ(run.error().full_text(), "zu viele Ausschnitte");
    // The same object runs again, which shows that a refused run leaves it working.
    auto ok = c.run(uniform_crops({0.5f}));
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ok->probabilities.size(), 1u);
}

TEST(Classifier, HugeLogitsDoNotOverflow) {
    // Logits of ±10⁶: without subtracting the maximum first, e^l overflows to inf/inf.
    Classifier c = load("scene-huge", 3);
    auto run = c.run(uniform_crops({1.0f, 0.0f, 0.5f}));
    ASSERT_TRUE(run.has_value()) << run.error().full_text();
    ASSERT_EQ(run->probabilities.size(), 3u);
    // Exact comparison is possible: the smaller logit lies so far below the maximum that its
    // exponential underflows to 0, leaving 1 / 1 or 0 / 1. Equal logits give 1 / 2.
    EXPECT_EQ(run->probabilities[0], 1.0f);
    EXPECT_EQ(run->probabilities[1], 0.0f);
    EXPECT_EQ(run->probabilities[2], 0.5f);
}

TEST(Classifier, AnswersClassOneForMagenta) {
    Classifier c = load("scene-magenta", 5);
    std::vector<float> crops(3 * kCropValues, 0.0f);
    // Crop 0: magenta; crop 1: black; crop 2: white.
    const std::size_t plane = kCropSide * kCropSide;
    // Planes 0 and 2 of crop 0 become 1 and plane 1 stays 0, which is magenta. The last fill
    // counts in whole crops instead, and so starts at crop 2.
    std::fill_n(crops.begin(), plane, 1.0f);
    std::fill_n(crops.begin() + 2 * plane, plane, 1.0f);
    std::fill_n(crops.begin() + 2 * kCropValues, kCropValues, 1.0f);
    auto run = c.run(crops);
    ASSERT_TRUE(run.has_value()) << run.error().full_text();
    ASSERT_EQ(run->probabilities.size(), 3u);
    EXPECT_GT(run->probabilities[0], 0.99f);
    EXPECT_LT(run->probabilities[1], 0.01f);
    // White has the same full planes 0 and 2 as magenta, so this fails for a model run that
    // ignores plane 1.
    EXPECT_LT(run->probabilities[2], 0.5f);
}

TEST(Classifier, SoftmaxOfPairs) {
    struct Case {
        float l0, l1, p;
    };
    // The result is e^l1 / (e^l0 + e^l1): logits (ln 3, 0) give 1 / (3 + 1) = 0.25. The ±1e30
    // pairs would overflow if the exponentials were taken directly.
    const Case cases[] = {
        {0, 0, 0.5f},          {3, 3, 0.5f},          {0, 20, 1.0f - 2.0611537e-9f},
        {1e30f, -1e30f, 0.0f}, {-1e30f, 1e30f, 1.0f}, {std::log(3.0f), 0, 0.25f}};
    for (const Case& c : cases)
        EXPECT_NEAR(class1_probability(c.l0, c.l1), c.p, 1e-6f) << c.l0 << ", " << c.l1;
}

}  // namespace
}  // namespace kestrovane::detect
