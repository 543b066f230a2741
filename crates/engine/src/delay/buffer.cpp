#include "kestrovane/engine/delay/buffer.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

namespace kestrovane::engine::delay {

std::uint64_t Shared::reserve(core::Instant now) {
    const std::uint64_t seq = next_seq++;
    slots.push_back(Slot{std::nullopt, now, generation});
    return seq;
}

bool Shared::store(std::uint64_t seq, std::uint64_t job_generation, Planes& planes) {
    if (job_generation != generation || seq < base_seq || seq - base_seq >= slots.size())
        return false;
    Slot& slot = slots[seq - base_seq];
    if (slot.planes) {
        bytes -= slot.planes->bytes();
        --encoded;
    }
    bytes += planes.bytes();
    ++encoded;
    slot.planes = std::move(planes);
    return true;
}

std::optional<Planes> Shared::pop_front() {
    std::optional<Planes> planes = std::move(slots.front().planes);
    slots.pop_front();
    ++base_seq;
    if (planes) {
        bytes -= planes->bytes();
        --encoded;
    }
    return planes;
}

void Shared::clear() {
    ++generation;
    base_seq += slots.size();
    slots.clear();
    bytes = 0;
    encoded = 0;
}

std::uint64_t Shared::mean_frame_bytes() const { return encoded == 0 ? 0 : bytes / encoded; }

core::Duration Thinning::spacing(core::Duration delay, std::uint64_t mean_frame_bytes,
                                 std::uint64_t limit, double share) {
    // More than a delay apart would keep less than one frame: the delay bounds it, which also
    // keeps the schedule's arithmetic far from overflowing.
    const double room = static_cast<double>(limit) * share;
    const double delay_ns = std::chrono::duration<double, std::nano>(delay).count();
    if (room <= 0) return delay;
    const double ns = std::min(delay_ns * static_cast<double>(mean_frame_bytes) / room, delay_ns);
    return std::chrono::duration_cast<core::Duration>(std::chrono::duration<double, std::nano>(ns));
}

Thinning::Decision Thinning::offer(core::Instant now, core::Duration delay, std::uint64_t bytes,
                                   std::uint64_t mean_frame_bytes, std::uint64_t limit) {
    if (last_offer_) {
        const core::Duration interval = std::max(now - *last_offer_, core::Duration::zero());
        // Smoothed over about eight frames: one late frame must not end the thinning.
        offer_interval_ = offer_interval_ ? (*offer_interval_ * 7 + interval) / 8 : interval;
    }
    last_offer_ = now;

    Decision decision;
    const bool full = bytes >= limit;
    const core::Duration target = spacing(delay, mean_frame_bytes, limit, kTarget);
    const bool too_fast = mean_frame_bytes > 0 && offer_interval_ && *offer_interval_ < target;
    if (!active_ && (full || too_fast)) {
        active_ = true;
        next_admit_ = now;
        decision.change = Change::Started;
    } else if (active_ && !full && offer_interval_ &&
               *offer_interval_ >= spacing(delay, mean_frame_bytes, limit, kEnd)) {
        active_ = false;
        decision.change = Change::Stopped;
    }

    if (full) {
        decision.admit = false;
    } else if (active_) {
        decision.admit = now >= next_admit_;
        // The schedule advances by whole spacings, so frames that do not fall on the spacing do
        // not halve the rate; it carries at most one spacing of credit, so a pause earns no
        // burst afterwards.
        if (decision.admit) next_admit_ = std::max(next_admit_, now - target) + target;
    }
    return decision;
}

Thinning::Change Thinning::reset() {
    const bool was_active = std::exchange(active_, false);
    last_offer_.reset();
    offer_interval_.reset();
    return was_active ? Change::Stopped : Change::None;
}

}  // namespace kestrovane::engine::delay
