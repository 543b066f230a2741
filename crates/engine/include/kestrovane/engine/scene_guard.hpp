#pragma once

// The scene check: the content area of the frame covered with overlapping square crops, one pass
// of crops classified at a time on a thread of its own. A crop that scores high and is backed by
// high-scoring neighbours or by detector boxes is hidden for a while; when such crops cover half
// the content area or more, the whole content area is hidden for a while.
//
// SceneGuard is the engine thread's side and never waits; the scene thread owns the classifier
// and its own FrameInputs context. They share only the staged frame, which the thread lets go as
// soon as the crops are cut out of it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "kestrovane/core/channel.hpp"
#include "kestrovane/core/clock.hpp"
#include "kestrovane/core/thread.hpp"
#include "kestrovane/core/types.hpp"
#include "kestrovane/engine/crops.hpp"
#include "kestrovane/media/compositor/compositor.hpp"

namespace kestrovane::engine {

namespace scene {

// The frame geometry a pass list is cut for: the output size and the content rectangle rounded
// to whole pixels. A job carries the geometry it was cut for and its result brings it back, so
// that scores of a pass cut for an earlier geometry never land on the crops of a newer one.
struct Geometry {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::array<std::int32_t, 4> area{};  // x, y, w, h
    bool operator==(const Geometry&) const = default;
};

// One crop of the current pass list.
struct Cell {
    std::optional<core::Instant> scored;  // when the score was last set
    std::optional<core::Instant> hold;    // hidden until then
    std::array<float, 4> rect{};          // x, y, w, h normalised to the output frame
    float score = 0;
};

// Per rect: a score of 0.8 or more backed by three neighbours that score 0.6 or more and overlap
// it by at least half of the smaller one, or by detector boxes over at least 1 % of it.
[[nodiscard]] std::vector<bool> confirm(std::span<const std::array<float, 4>> rects,
                                        std::span<const float> scores,
                                        std::span<const core::CensorRect> boxes);

// Whether the rects (borders included) hold at least half of a 32 × 18 grid of points spread
// evenly over the content rectangle (normalised; an empty rectangle never counts as covered).
[[nodiscard]] bool covers_half(std::span<const std::array<float, 4>> rects,
                               const std::array<float, 4>& content);

}  // namespace scene

struct SceneJob {
    std::vector<crops::Crop> crops;
    std::shared_ptr<const media::StagedFrame> frame;
    std::size_t pass = 0;
    scene::Geometry geometry;
};

struct SceneResult {
    struct Loaded {
        std::optional<std::string> error;  // none = success
    };
    struct Done {
        std::vector<float> scores;  // one per crop of the job, in crop order
        core::Duration duration{};
        std::size_t pass = 0;
        scene::Geometry geometry;  // copied from the job
    };
    // The thread logged why.
    struct Failed {};
    std::variant<Loaded, Done, Failed> result;
};

// The engine's handle on the scene thread. Dropping it closes the job channel and joins the
// thread, which finishes the pass at hand first (a pass is at most 25 crops).
class SceneThread {
public:
    // Starts "kestrovane-scene" with the context; the thread loads the classifier. A thread that
    // cannot be started ends the program.
    static SceneThread spawn(media::FrameInputs inputs);

    // A handle on channels whose other ends the caller keeps, with or without a thread behind
    // them: lets the guard be driven step by step.
    SceneThread(core::Sender<SceneJob> jobs, core::Receiver<SceneResult> results,
                core::NamedThread thread = {});
    SceneThread(SceneThread&&) noexcept = default;
    SceneThread& operator=(SceneThread&& other) noexcept;
    SceneThread(const SceneThread&) = delete;
    SceneThread& operator=(const SceneThread&) = delete;
    ~SceneThread();

    core::Sender<SceneJob>& jobs() { return jobs_; }
    core::Receiver<SceneResult>& results() { return results_; }

private:
    void shut_down();

    core::Sender<SceneJob> jobs_;
    core::Receiver<SceneResult> results_;
    core::NamedThread thread_;
};

// The engine thread's state of the scene check. Every member takes the current instant from its
// caller, so one step sees one time.
class SceneGuard {
public:
    explicit SceneGuard(core::Instant now = core::Clock::now());

    // Starts the scene thread the first time; later calls do nothing.
    void ensure_started(const media::Compositor& compositor);
    // Takes a thread made elsewhere in place of the one ensure_started would start.
    void attach(SceneThread thread);

    struct Pass {
        std::size_t index = 0;
        std::vector<crops::Crop> crops;
    };
    // The pass to classify now, if any. content: x, y, w, h in output pixels of a W × H frame; a
    // new geometry rebuilds the passes and forgets every crop's score and hold.
    [[nodiscard]] std::optional<Pass> next_pass(std::uint32_t width, std::uint32_t height,
                                                const std::array<float, 4>& content,
                                                core::Instant now);
    // Hands a pass to the thread, tagged with the current geometry.
    void submit(std::size_t pass, std::shared_ptr<const media::StagedFrame> frame,
                std::vector<crops::Crop> crops);
    // boxes: the detector's boxes now; hold: the hold setting. Returns the load outcome when the
    // result was one.
    std::optional<SceneResult::Loaded> on_result(SceneResult result,
                                                 std::span<const core::CensorRect> boxes,
                                                 core::Duration hold, core::Instant now);

    // The scene rectangles valid now (normalised): the content rectangle during a whole-area
    // hold, else every held crop.
    [[nodiscard]] std::vector<core::CensorRect> active(core::Instant now) const;
    // Crops whose hold ends after now.
    [[nodiscard]] std::size_t held_crops(core::Instant now) const;

    // A new source: forget the scores, the holds and the whole-area hold. The passes, the
    // thread and the model stay.
    void reset_held();

    // The result receiver, while there is a thread whose result channel is open; the loop waits
    // on it.
    [[nodiscard]] core::Receiver<SceneResult>* results();
    // Every sender of results is gone (the thread ended after a failed load): stop waiting.
    void results_closed();

    [[nodiscard]] bool ready() const { return ready_; }
    [[nodiscard]] bool failed() const { return failed_; }
    [[nodiscard]] bool busy() const { return busy_; }
    [[nodiscard]] float scene_ms() const { return scene_ms_; }
    [[nodiscard]] const std::optional<core::Instant>& full_hold() const { return full_hold_; }
    [[nodiscard]] const std::vector<scene::Cell>& cells() const { return cells_; }

private:
    void on_done(SceneResult::Done done, std::span<const core::CensorRect> boxes,
                 core::Duration hold, core::Instant now);
    [[nodiscard]] std::array<float, 4> content_rect() const;

    std::optional<SceneThread> thread_;
    std::vector<crops::Pass> passes_;
    std::vector<scene::Cell> cells_;
    std::vector<std::size_t> schedule_;
    core::Instant next_allowed_;
    std::optional<core::Instant> full_hold_;
    std::pair<std::uint32_t, std::uint32_t> size_{0, 0};
    std::array<std::int32_t, 4> area_{};
    std::uint64_t turn_ = 0;
    float scene_ms_ = 0;
    bool ready_ = false;
    bool failed_ = false;
    bool busy_ = false;
};

}  // namespace kestrovane::engine
