#pragma once

// The text check's engine-side state: the user's words, e-mail addresses and phone numbers found
// in the picture. The text models are not wired in yet: this guard has nothing to look for, so it
// is never active, never loading and never holds a frame back. The loop, the release step and the
// output step already call it where the working check plugs in.
//
// Engine thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "kestrovane/core/clock.hpp"
#include "kestrovane/core/types.hpp"
#include "kestrovane/media/compositor/compositor.hpp"

namespace kestrovane::engine {

class TextGuard {
public:
    // Something to look for; models loaded; models failed to load.
    [[nodiscard]] bool active() const { return false; }
    [[nodiscard]] bool ready() const { return false; }
    [[nodiscard]] bool failed() const { return false; }

    // Seq of the newest completed scan.
    [[nodiscard]] std::optional<std::uint64_t> newest_scan() const { return std::nullopt; }

    void on_frame(const media::Compositor&, std::uint64_t, core::Instant,
                  const std::shared_ptr<const media::StagedFrame>&) {}

    // The text rectangles that hold for frame `seq` (normalised).
    [[nodiscard]] std::vector<core::CensorRect> rects_at(std::uint64_t, core::Instant,
                                                         core::Duration, bool, std::uint32_t,
                                                         std::uint32_t) const {
        return {};
    }

    // A new source: drop the scan history and abandon work in progress.
    void clear() {}
};

}  // namespace kestrovane::engine
