#pragma once
// The hand-off of captured frames to the engine.
//
// Every capture source pushes `CapturedFrame`s into a `FrameSink`. `push` never blocks and never
// fails: when the channel is full it throws away the oldest waiting frame, so a slow engine
// always sees the newest frames and latency stays bounded by the channel's capacity.

#include <cstddef>
#include <utility>

#include "kestrovane/core/channel.hpp"
#include "kestrovane/core/clock.hpp"
#include "kestrovane/media/pixel_buffer.hpp"

namespace kestrovane::media {

/// One frame on its way from a capture source to the engine.
struct CapturedFrame {
    /// 'BGRA', as the source produced it, any size: a display comes at its own size, written by
    /// the X server, whose fourth byte is padding, not alpha. Captured frames are opaque; the
    /// compositor's ingest never reads that byte.
    PixelBuffer buffer;
    /// Taken on the capturing thread when the frame is handed over (steady clock).
    core::Instant captured_at{};
};

/// Sending side of the frame channel, shared by any number of producers. Copying a sink gives
/// another handle on the same channel; the engine keeps one copy and gives one to each capture
/// source, so the channel never loses all its senders or receivers while the engine lives.
/// Dropping a copy leaves the frames already queued where they are.
class FrameSink {
public:
    /// A sink on no channel: `push` releases every frame. For holders that get their real sink
    /// later.
    FrameSink() = default;

    /// A sink and the engine's receiving end. Capacity 0 makes a rendezvous channel (a push is
    /// delivered only while the consumer waits in a receive); any other capacity holds at most
    /// that many frames. The engine asks for 2.
    static std::pair<FrameSink, core::Receiver<CapturedFrame>> create(std::size_t capacity);

    /// Hands the frame to the engine or releases it; never blocks, never fails. When the channel
    /// is full the oldest queued frame is taken out and released (at most one per push) and the
    /// new frame is queued; if the freed place is taken by another producer in between (or a
    /// rendezvous channel has no waiting consumer), the new frame is released instead.
    void push(CapturedFrame frame) const;

private:
    FrameSink(core::Sender<CapturedFrame> tx, core::Receiver<CapturedFrame> rx)
        : tx_(std::move(tx)), rx_(std::move(rx)) {}
    // Mutable: push is logically const; the channel state behind the handles is thread-safe.
    mutable core::Sender<CapturedFrame> tx_;
    // Used only to take the oldest frame out when the channel is full.
    mutable core::Receiver<CapturedFrame> rx_;
};

}  // namespace kestrovane::media
