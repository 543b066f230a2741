#pragma once

// Connecting to the virtual camera asks the camera program several questions, and a program that
// hangs (stopped, or stuck) keeps each one waiting for its reply timeout: about a second in all.
// The engine thread must never wait that long, so the attempts run on a thread of their own and
// the engine only starts them and collects what they produced.
//
// One thread (the engine's) uses a CameraLink; the attempts run on "kestrovane-vcam", started on
// the first request. Sending to a connected camera stays on the engine thread.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <stop_token>

#include "kestrovane/core/error.hpp"
#include "kestrovane/core/thread.hpp"
#include "kestrovane/vcam/virtual_camera.hpp"

namespace kestrovane::engine {

class CameraLink {
public:
    static constexpr const char* kThreadName = "kestrovane-vcam";
    static constexpr std::size_t kStackSize = std::size_t{2} * 1024 * 1024;
    // How long dropping the link waits for an attempt before giving its thread up.
    static constexpr auto kStopWait = std::chrono::milliseconds(200);
    // Attempt threads given up at the same time, across all links; past that, dropping a link
    // waits for its attempt to end.
    static constexpr std::size_t kMaxGivenUp = 2;

    // Nothing connected, nothing in flight.
    CameraLink();
    // Discards any attempt; one that hangs is waited for at most kStopWait, then given up.
    ~CameraLink();
    CameraLink(const CameraLink&) = delete;
    CameraLink& operator=(const CameraLink&) = delete;

    // Starts one attempt unless one is already in flight; never blocks. False when an attempt was
    // already running (nothing started).
    bool request();
    [[nodiscard]] bool in_flight() const;
    // The outcome of the attempt that finished since the last call, if any; never blocks. The
    // outcome of an attempt started before the last cancel() is never returned.
    [[nodiscard]] std::optional<core::Result<vcam::VirtualCamera>> take_outcome();
    // Forgets any attempt in flight and any outcome not taken yet (the user switched the virtual
    // camera off); a camera such an attempt connects is released.
    void cancel();

private:
    struct Shared;
    static void run(Shared& shared, const std::stop_token& stop);

    // Shared with the attempt thread, which may outlive the link when it was given up.
    std::shared_ptr<Shared> shared_;
    core::NamedThread thread_;  // empty until the first request
};

}  // namespace kestrovane::engine
