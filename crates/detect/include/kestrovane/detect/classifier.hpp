#pragma once

// The scene classifier: square crops in, the probability of the model's class 1 per crop out.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kestrovane/core/clock.hpp"
#include "kestrovane/detect/session.hpp"

namespace kestrovane::detect {

inline constexpr std::size_t kCropSide = 224;
inline constexpr std::size_t kCropValues = 3 * kCropSide * kCropSide;  // 150528

// The scene model files, in order of preference: a model installed under the first name wins over
// the one scripts/setup.sh imports from the nsfwjs package under the second.
inline constexpr std::string_view kSceneModelFile = "nsfw-vit224.onnx";
inline constexpr std::string_view kSceneFallbackModelFile = "nsfw-mobilenet224.onnx";

struct ClassifierRun {
    std::vector<float> probabilities;  // one per crop, in crop order
    core::Duration elapsed{};
};

// Owned by one thread at a time (the engine's scene thread), which alone calls `run`; it may be
// moved to another thread between runs.
class Classifier {
public:
    static Result<Classifier> load(std::size_t batch);

    // `crops`: k crops of 3 × 224 × 224 planar RGB values in 0..1, one after the other. They are
    // mapped to the model's range into a batch buffer the classifier keeps, not copied first.
    Result<ClassifierRun> run(std::span<const float> crops);

    [[nodiscard]] std::size_t batch() const { return batch_; }
    [[nodiscard]] const Session& session() const { return session_; }

private:
    Session session_;
    std::string input_;
    std::size_t batch_ = 0;
    std::vector<float> batch_values_;  // batch × 3 × 224 × 224 model inputs, reused by every run
};

// The scene model to load, given what the model search found under each name: the preferred file,
// else the fallback; neither is the missing-file error naming both.
Result<std::filesystem::path> choose_scene_model(std::optional<std::filesystem::path> preferred,
                                                 std::optional<std::filesystem::path> fallback);

// Softmax probability of class 1 for the logits (l0, l1), safe for large logits.
float class1_probability(float l0, float l1);

}  // namespace kestrovane::detect
