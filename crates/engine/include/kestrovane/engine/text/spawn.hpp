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
// results. first_size is the detector input size of the first frame. The returned owner holds the
// detection thread, which owns the reading thread: once the guard has dropped both job senders,
// dropping the owner joins them both.
[[nodiscard]] core::NamedThread spawn(core::Receiver<TextJob> detect_jobs,
                                      core::Receiver<TextJob> read_jobs,
                                      core::Sender<TextResult> results,
                                      media::FrameInputs detect_inputs,
                                      media::FrameInputs read_inputs,
                                      std::pair<std::uint32_t, std::uint32_t> first_size);

}  // namespace kestrovane::engine::text
