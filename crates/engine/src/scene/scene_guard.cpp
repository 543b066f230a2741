// The engine thread's side of the scene check: which pass to classify next, and what the scores
// that come back hide.

#include "kestrovane/engine/scene_guard.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "kestrovane/core/log.hpp"

namespace kestrovane::engine {
namespace {

using namespace std::chrono_literals;

constexpr const char* kTarget = "kestrovane_engine::scene";
constexpr std::size_t kCropsPerPass = 25;
// A score older than this counts as 0 and no longer keeps its crop hidden.
constexpr core::Duration kStale = 2500ms;
constexpr core::Duration kShortestHold = 300ms;
constexpr core::Duration kShortestFullHold = 2500ms;
constexpr core::Duration kPauseAfterFailure = 500ms;
// Held crops needed before the whole-area test is made at all.
constexpr std::size_t kFullHoldCrops = 4;

bool fresh(const scene::Cell& cell, core::Instant now) {
    return cell.scored && now - *cell.scored < kStale;
}

float millis(core::Duration d) { return std::chrono::duration<float, std::milli>(d).count(); }

}  // namespace

SceneGuard::SceneGuard(core::Instant now) : next_allowed_(now) {}

void SceneGuard::ensure_started(const media::Compositor& compositor) {
    if (thread_) return;
    KV_INFO(kTarget, "Szenen-Prüfung startet");
    attach(SceneThread::spawn(compositor.inputs()));
}

void SceneGuard::attach(SceneThread thread) { thread_.emplace(std::move(thread)); }

std::optional<SceneGuard::Pass> SceneGuard::next_pass(std::uint32_t width, std::uint32_t height,
                                                      const std::array<float, 4>& content,
                                                      core::Instant now) {
    std::array<std::int32_t, 4> area{};
    // std::lround rounds half away from zero.
    for (std::size_t i = 0; i < 4; ++i)
        area[i] = static_cast<std::int32_t>(std::lround(content[i]));
    if (std::pair{width, height} != size_ || area != area_) {
        size_ = {width, height};
        area_ = area;
        passes_ = crops::passes_in(content, kCropsPerPass);
        schedule_ = crops::schedule(passes_.size());
        cells_.clear();
        const float w = static_cast<float>(width);
        const float h = static_cast<float>(height);
        for (const crops::Pass& pass : passes_) {
            for (const crops::Crop& c : pass) {
                scene::Cell cell;
                cell.rect = {c[0] / w, c[1] / h, c[2] / w, c[2] / h};
                cells_.push_back(cell);
            }
        }
        turn_ = 0;
    }
    if (!ready_ || busy_ || schedule_.empty() || now < next_allowed_) return std::nullopt;
    const std::size_t p = schedule_[turn_ % schedule_.size()];
    return Pass{p, passes_[p]};
}

void SceneGuard::submit(std::size_t pass, std::shared_ptr<const media::StagedFrame> frame,
                        std::vector<crops::Crop> crops) {
    if (!thread_) return;
    const scene::Geometry geometry{size_.first, size_.second, area_};
    (void)thread_->jobs().send(SceneJob{std::move(crops), std::move(frame), pass, geometry});
    busy_ = true;
    ++turn_;
}

std::optional<SceneResult::Loaded> SceneGuard::on_result(SceneResult result,
                                                         std::span<const core::CensorRect> boxes,
                                                         core::Duration hold, core::Instant now) {
    if (auto* loaded = std::get_if<SceneResult::Loaded>(&result.result)) {
        ready_ = !loaded->error;
        failed_ = loaded->error.has_value();
        return std::move(*loaded);
    }
    if (std::holds_alternative<SceneResult::Failed>(result.result)) {
        busy_ = false;
        next_allowed_ = now + kPauseAfterFailure;
        return std::nullopt;
    }
    on_done(std::get<SceneResult::Done>(std::move(result.result)), boxes, hold, now);
    return std::nullopt;
}

void SceneGuard::on_done(SceneResult::Done done, std::span<const core::CensorRect> boxes,
                         core::Duration hold, core::Instant now) {
    const float ms = millis(done.duration);
    const float top = std::max(
        0.0f,
        done.scores.empty() ? 0.0f : *std::max_element(done.scores.begin(), done.scores.end()));
    KV_DEBUG(kTarget, "Szenen-Ergebnis {}: {:.0f} ms, max {:.2f}", done.pass, ms, top);
    busy_ = false;
    scene_ms_ = scene_ms_ * 0.8f + ms * 0.2f;
    next_allowed_ = now + done.duration;

    // Cut for an earlier geometry: the pass list was rebuilt since, and these scores belong to
    // crops that no longer exist, whatever their pass index says now.
    if (done.geometry != scene::Geometry{size_.first, size_.second, area_}) return;

    const core::Instant t1 = now;
    std::size_t first = 0;
    for (std::size_t p = 0; p < std::min(done.pass, passes_.size()); ++p)
        first += passes_[p].size();
    for (std::size_t i = 0; i < done.scores.size() && first + i < cells_.size(); ++i) {
        cells_[first + i].score = done.scores[i];
        cells_[first + i].scored = t1;
    }

    std::vector<std::array<float, 4>> rects;
    std::vector<float> scores;
    rects.reserve(cells_.size());
    scores.reserve(cells_.size());
    for (const scene::Cell& cell : cells_) {
        rects.push_back(cell.rect);
        scores.push_back(fresh(cell, t1) ? cell.score : 0.0f);
    }
    const std::vector<bool> confirmed = scene::confirm(rects, scores, boxes);
    const core::Duration d = std::max(hold, kShortestHold);
    for (std::size_t i = 0; i < confirmed.size(); ++i) {
        scene::Cell& cell = cells_[i];
        if (confirmed[i])
            cell.hold = t1 + d;
        else if (!fresh(cell, t1))
            cell.hold.reset();
        // Otherwise a running hold runs out by itself.
    }

    if (held_crops(t1) < kFullHoldCrops) return;
    std::vector<std::array<float, 4>> held;
    for (const scene::Cell& cell : cells_)
        if (cell.hold && *cell.hold > t1) held.push_back(cell.rect);
    if (scene::covers_half(held, content_rect()))
        full_hold_ = t1 + std::max(hold, kShortestFullHold);
}

std::array<float, 4> SceneGuard::content_rect() const {
    const float w = static_cast<float>(std::max<std::uint32_t>(size_.first, 1));
    const float h = static_cast<float>(std::max<std::uint32_t>(size_.second, 1));
    return {static_cast<float>(area_[0]) / w, static_cast<float>(area_[1]) / h,
            static_cast<float>(area_[2]) / w, static_cast<float>(area_[3]) / h};
}

std::vector<core::CensorRect> SceneGuard::active(core::Instant now) const {
    if (full_hold_ && now < *full_hold_) {
        const auto [x, y, w, h] = content_rect();
        return {core::CensorRect{x, y, w, h}};
    }
    std::vector<core::CensorRect> rects;
    for (const scene::Cell& cell : cells_)
        if (cell.hold && *cell.hold > now)
            rects.push_back({cell.rect[0], cell.rect[1], cell.rect[2], cell.rect[3]});
    return rects;
}

std::size_t SceneGuard::held_crops(core::Instant now) const {
    return static_cast<std::size_t>(
        std::count_if(cells_.begin(), cells_.end(),
                      [&](const scene::Cell& c) { return c.hold && *c.hold > now; }));
}

void SceneGuard::reset_held() {
    full_hold_.reset();
    for (scene::Cell& cell : cells_) {
        cell.scored.reset();
        cell.hold.reset();
        cell.score = 0;
    }
}

core::Receiver<SceneResult>* SceneGuard::results() {
    if (!thread_ || !thread_->results().valid()) return nullptr;
    return &thread_->results();
}

void SceneGuard::results_closed() {
    if (thread_) thread_->results().reset();
}

}  // namespace kestrovane::engine
