#pragma once

// Starting the text check's two threads: "kestrovane-text" finds text lines, and once the models
// are loaded starts "kestrovane-text-read", which reads them and spots what the configuration
// asks for.

#include <cstdint>
#include <utility>

#include "kestrovane/core/channel.hpp"
#include "kestrovane/core/thread.hpp"
#include "kestrovane/engine/text/messages.hpp"
#include "kestrovane/media/compositor/compositor.hpp"

namespace kestrovane::engine::text {

// The detection thread takes Detect jobs, the reading thread the other jobs; both answer on
// results. The detection thread loads the models (recognisers first, then the detector for
// first_size, the detector input size of the first frame), starts the reading thread and reports
// with TextResult::Status. The program ends when the thread cannot be started.
//
// The returned owner holds the detection thread, which owns the reading thread: the detection
// thread ends when its job channel closes and then joins the reading thread, which ends when the
// reading channel closes. So whoever holds the owner drops both job senders before it, or dropping
// the owner waits forever.
[[nodiscard]] core::NamedThread spawn(core::Receiver<TextJob> detect_jobs,
                                      core::Receiver<TextJob> read_jobs,
                                      core::Sender<TextResult> results,
                                      media::FrameInputs detect_inputs,
                                      media::FrameInputs read_inputs,
                                      std::pair<std::uint32_t, std::uint32_t> first_size);

}  // namespace kestrovane::engine::text
