#pragma once

// The stream delay: the virtual camera's picture held back by `stream_delay_ms` (at most 120 s);
// the preview and the output window are never delayed. Rendered frames go in as tight NV12 and
// are compressed by a pool of encoder threads into three greyscale JPEGs each; the take-out,
// once per pass of the engine loop, rebuilds the frames that came due and sends them on. While
// nothing is due or coming due the camera gets black frames.
//
// Threads: the engine thread calls every member; the encoder threads ("kestrovane-delay-N") take
// jobs from the bounded queue and store their results in the buffer under its mutex.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "kestrovane/core/channel.hpp"
#include "kestrovane/core/clock.hpp"
#include "kestrovane/core/thread.hpp"
#include "kestrovane/engine/delay/buffer.hpp"
#include "kestrovane/engine/intake.hpp"
#include "kestrovane/media/pixel_buffer.hpp"

namespace kestrovane::engine {

// One frame for an encoder thread.
struct DelayJob {
    std::uint64_t seq = 0;
    std::uint64_t generation = 0;
    std::vector<std::uint8_t> nv12;  // tight NV12 as PixelBuffer::to_nv12 makes it
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

namespace delay {

inline constexpr std::size_t kJobQueue = 16;
inline constexpr core::Duration kLongestDelay = std::chrono::milliseconds(120'000);
// A due slot whose encoder has not finished is waited for this long before it is given up.
inline constexpr core::Duration kGrace = std::chrono::milliseconds(500);
// Without a delayed frame for this long the stream counts as stopped: black frames follow even
// while slots wait. Thinning never spaces frames that far: it would take more than 26 MB of
// JPEG per frame.
inline constexpr core::Duration kStreamGap = std::chrono::seconds(1);

// `stream_delay_ms`, at most the longest delay (hand-edited settings may hold more).
[[nodiscard]] core::Duration delay_for(std::uint32_t stream_delay_ms);

// Online processors clamped to 2..6, counting only those this process may run on.
[[nodiscard]] unsigned encoder_threads();

// Encodes one job's three planes: Y, then Cb and Cr split from the interleaved chroma.
[[nodiscard]] core::Result<Planes> encode_job(const DelayJob& job);

// The frame a slot holds, as tight NV12 for PixelBuffer::from_nv12.
[[nodiscard]] core::Result<std::vector<std::uint8_t>> decode_frame(const Planes& planes);

// A black tight NV12 frame.
[[nodiscard]] std::vector<std::uint8_t> black_nv12(std::uint32_t width, std::uint32_t height);

// What one take-out needs from the worker.
struct TakeOutParams {
    core::Duration delay;         // already bounded by delay_for
    core::Duration frame_period;  // of the `frame_rate` setting
    OutputSize output;            // black frames are this size
    bool blackout = false;        // delayed frames come out black
};

// The figures of Stats that the delay writes.
struct Figures {
    float buffered_s = 0;  // age of the oldest slot
    float mb = 0;          // JPEG data held, MiB
};

// A look at the buffer for tests and benchmarks.
struct Census {
    std::size_t slots = 0;
    std::uint64_t encoded = 0;
    std::uint64_t bytes = 0;
    std::uint64_t generation = 0;
};

}  // namespace delay

class DelayLine {
public:
    using Send = std::function<void(const media::PixelBuffer&)>;

    // Starts the encoder threads. `byte_limit` is where thinning begins (tests set a small one).
    explicit DelayLine(std::uint64_t byte_limit = delay::kBufferLimit,
                       unsigned threads = delay::encoder_threads());
    DelayLine(const DelayLine&) = delete;
    DelayLine& operator=(const DelayLine&) = delete;
    // Closes the job queue and joins the encoder threads; jobs still queued are not encoded.
    ~DelayLine();

    // A rendered frame taken in at `now`. Waits while 16 jobs are queued. A frame the thinning
    // leaves out is dropped here.
    void intake(std::vector<std::uint8_t> nv12, std::uint32_t width, std::uint32_t height,
                core::Instant now, core::Duration delay);

    // Sends every frame due at `now` in intake order, then a black frame when none went out for
    // more than two frame periods and nothing is coming due. `clock` is the instant of the last
    // delayed or black output (or clear); it moves with every output.
    void take_out(core::Instant now, const delay::TakeOutParams& params, core::Instant& clock,
                  const Send& send);

    // Empties the buffer; results of encoders still at work are thrown away.
    void clear();

    [[nodiscard]] delay::Figures figures(core::Instant now) const;
    [[nodiscard]] delay::Census census() const;
    [[nodiscard]] std::size_t thread_count() const { return threads_.size(); }
    [[nodiscard]] bool thinning() const { return thinning_.active(); }
    // How many offered frames the thinning left out so far.
    [[nodiscard]] std::uint64_t thinned() const { return thinned_; }
    // How many intakes found the job queue full and waited for an encoder.
    [[nodiscard]] std::uint64_t queue_waits() const { return queue_waits_; }

private:
    // The buffer and the one mutex that guards it; shared with the encoder threads.
    struct Guarded {
        std::mutex mutex;
        delay::Shared state;  // guarded by mutex
    };

    static void encode_loop(const std::stop_token& stop, core::Receiver<DelayJob>& jobs,
                            Guarded& buffer);

    std::uint64_t byte_limit_;
    core::Sender<DelayJob> jobs_;
    std::shared_ptr<Guarded> buffer_;
    std::vector<core::NamedThread> threads_;

    // Engine thread only.
    delay::Thinning thinning_;
    std::uint64_t thinned_ = 0;
    std::uint64_t queue_waits_ = 0;
    // The last output was a delayed frame: while slots wait behind it, the stream is running and
    // the gap to the next frame is the source's own, not a reason for black.
    bool streaming_ = false;
};

}  // namespace kestrovane::engine
