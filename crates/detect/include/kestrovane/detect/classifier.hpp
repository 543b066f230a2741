#pragma once

// The scene classifier: square crops in, the probability of the model's class 1 per crop out.

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "kestrovane/core/clock.hpp"
#include "kestrovane/detect/session.hpp"

namespace kestrovane::detect {

inline constexpr std::size_t kCropSide = 224;
inline constexpr std::size_t kCropValues = 3 * kCropSide * kCropSide;  // 150528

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

// Softmax probability of class 1 for the logits (l0, l1), safe for large logits.
float class1_probability(float l0, float l1);

}  // namespace kestrovane::detect
