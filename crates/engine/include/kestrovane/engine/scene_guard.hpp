#pragma once

// The scene check's engine-side state: whole-scene classification of square crops of the staged
// frame, whose hits add rectangles or cover the picture content. The classifier is not wired in
// yet: this guard never starts, finds nothing, and never counts as loading, so the engine runs as
// with the scene check switched off. The loop, the release step and the output step already call
// it where the working check plugs in.
//
// Engine thread only.

#include <cstddef>
#include <memory>
#include <vector>

#include "kestrovane/core/clock.hpp"
#include "kestrovane/core/types.hpp"
#include "kestrovane/engine/intake.hpp"
#include "kestrovane/media/compositor/compositor.hpp"

namespace kestrovane::engine {

class SceneGuard {
public:
    // Enabled and neither ready nor failed: frames go out fully covered meanwhile.
    [[nodiscard]] bool loading() const { return false; }

    // A newly ingested frame, for the check to classify when its schedule asks for it.
    void on_frame(const media::Compositor&, OutputSize, const Letterbox&,
                  const std::shared_ptr<const media::StagedFrame>&) {}

    // The rectangles held now (normalised), whether the whole picture is covered now, and how
    // many crops are held now.
    [[nodiscard]] std::vector<core::CensorRect> active(core::Instant) const { return {}; }
    [[nodiscard]] bool covers_whole(core::Instant) const { return false; }
    [[nodiscard]] std::size_t held_crops(core::Instant) const { return 0; }

    // A new source: forget what was held.
    void reset() {}
};

}  // namespace kestrovane::engine
