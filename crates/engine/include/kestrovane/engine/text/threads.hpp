#pragma once

// The text check's two threads: "kestrovane-text" detects the text lines of a frame and starts
// "kestrovane-text-read", which reads them. Both answer on one result channel.

#include <cstdint>
#include <utility>

#include "kestrovane/core/channel.hpp"
#include "kestrovane/core/thread.hpp"
#include "kestrovane/engine/text/messages.hpp"
#include "kestrovane/media/compositor/compositor.hpp"

namespace kestrovane::engine::text {

// Starts the detection thread; it loads the models (recognisers first, then the detector for
// `first_size`), starts the reading thread and reports with TextResult::Status. The program ends
// when the thread cannot be started.
//
// The detection thread ends when its job channel closes and then joins the reading thread, which
// ends when the reading channel closes. The returned owner joins the detection thread when it is
// dropped, so whoever holds it drops both job senders first.
[[nodiscard]] core::NamedThread spawn(core::Receiver<TextJob> detect_jobs,
                                      core::Receiver<TextJob> read_jobs,
                                      core::Sender<TextResult> results,
                                      media::FrameInputs detect_inputs,
                                      media::FrameInputs read_inputs,
                                      std::pair<std::uint32_t, std::uint32_t> first_size);

}  // namespace kestrovane::engine::text
