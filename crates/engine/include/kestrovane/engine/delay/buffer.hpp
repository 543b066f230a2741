#pragma once

// The stream delay's buffer: frames in intake order, each a slot that an encoder thread fills
// with three JPEGs later. Slots are numbered: the front slot has `base_seq`, the one behind it
// `base_seq` + 1 and so on up to `next_seq` − 1, so an encoder finds its slot by number and a
// result whose slot was taken out, or whose buffer generation was cleared, finds none.
//
// These are the plain records and their bookkeeping; the caller holds the buffer's mutex.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "kestrovane/core/clock.hpp"

namespace kestrovane::engine::delay {

// 3 GiB of JPEG data.
inline constexpr std::uint64_t kBufferLimit = 0xC0000000;

// One frame's three JPEGs.
struct Planes {
    std::vector<std::uint8_t> y;  // width × height luma
    std::vector<std::uint8_t> u;  // (width/2) × (height/2) Cb
    std::vector<std::uint8_t> v;  // (width/2) × (height/2) Cr
    std::uint32_t width = 0;      // the full frame
    std::uint32_t height = 0;

    [[nodiscard]] std::uint64_t bytes() const { return y.size() + u.size() + v.size(); }
};

struct Slot {
    std::optional<Planes> planes;  // none while the frame is being encoded
    core::Instant time;            // intake, not capture
    std::uint64_t generation = 0;
};

struct Shared {
    std::deque<Slot> slots;     // oldest at the front
    std::uint64_t bytes = 0;    // JPEG bytes of the encoded slots
    std::uint64_t encoded = 0;  // how many slots hold their planes
    std::uint64_t generation = 0;
    std::uint64_t next_seq = 0;
    std::uint64_t base_seq = 0;

    // Appends a slot for a frame taken in at `now`; its sequence number.
    std::uint64_t reserve(core::Instant now);
    // An encoder's result: moved into its slot when that is still there in the same generation
    // (true); otherwise `planes` is left to the caller, to be freed outside the lock.
    bool store(std::uint64_t seq, std::uint64_t generation, Planes& planes);
    // Removes the front slot (there must be one) and hands back its planes, if it had any.
    std::optional<Planes> pop_front();
    // Empties the buffer and starts a new generation; the numbering goes on.
    void clear();
    // Mean JPEG bytes of an encoded frame; 0 while none is encoded.
    [[nodiscard]] std::uint64_t mean_frame_bytes() const;
};

// When the buffer would outgrow its limit, frames are thinned at intake rather than trimmed from
// the front: the front holds the frames that come due next, and trimming there would keep the
// buffer younger than the delay for good, so nothing would ever come due. Thinning admits frames
// at most every `spacing`, chosen so that a whole delay's worth of frames at the mean encoded
// size fits the limit: the stream keeps its length and loses frame rate.
//
// Engine thread only (the intake); the caller passes the buffer's figures read under its lock.
class Thinning {
public:
    // The thinned buffer aims at this share of the limit, leaving room for frames that come out
    // larger than the mean so far.
    static constexpr double kTarget = 0.9;
    // Thinning ends once every frame offered would fill no more than this share: well below the
    // target, so a frame rate near the boundary does not switch it on and off.
    static constexpr double kEnd = 0.8;

    enum class Change : std::uint8_t { None, Started, Stopped };
    struct Decision {
        bool admit = true;
        Change change = Change::None;
    };

    // Whether the frame offered at `now` goes into the buffer.
    Decision offer(core::Instant now, core::Duration delay, std::uint64_t bytes,
                   std::uint64_t mean_frame_bytes, std::uint64_t limit);
    // After a clear: the buffer is empty; Stopped when it was thinning.
    Change reset();

    [[nodiscard]] bool active() const { return active_; }

private:
    static core::Duration spacing(core::Duration delay, std::uint64_t mean_frame_bytes,
                                  std::uint64_t limit, double share);

    bool active_ = false;
    core::Instant next_admit_;
    std::optional<core::Instant> last_offer_;
    std::optional<core::Duration> offer_interval_;  // smoothed time between offered frames
};

}  // namespace kestrovane::engine::delay
