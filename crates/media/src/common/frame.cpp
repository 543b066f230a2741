#include "kestrovane/media/frame.hpp"

namespace kestrovane::media {

std::pair<FrameSink, core::Receiver<CapturedFrame>> FrameSink::create(std::size_t capacity) {
    auto [tx, rx] = core::bounded<CapturedFrame>(capacity);
    FrameSink sink(tx, rx);
    return {std::move(sink), std::move(rx)};
}

void FrameSink::push(CapturedFrame frame) const {
    // The handles only point at the channel's shared state, which does its own locking, so
    // several producer threads may use the same sink at once.
    auto first = tx_.try_send(std::move(frame));
    if (first) return;
    if (first.error().reason == core::SendError::Disconnected) return;  // the frame is released
    // Full: make room by releasing the oldest waiting frame, then try once more. A frame that
    // still finds no place is released when `second` goes out of scope.
    { auto oldest = rx_.try_recv(); }
    auto second = tx_.try_send(std::move(first.error().value));
    (void)second;
}

}  // namespace kestrovane::media
