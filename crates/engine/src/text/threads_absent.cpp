// This build has no text threads yet: the check reports that it cannot start, so frames go out
// with the other checks rather than waiting for a reading that never comes.

#include "kestrovane/engine/text/spawn.hpp"

namespace kestrovane::engine::text {

core::NamedThread spawn(core::Receiver<TextJob>, core::Receiver<TextJob>,
                        core::Sender<TextResult> results, media::FrameInputs, media::FrameInputs,
                        std::pair<std::uint32_t, std::uint32_t>) {
    (void)results.send(TextResult{TextResult::Status{"Text-Threads fehlen in diesem Build"}});
    return {};
}

}  // namespace kestrovane::engine::text
