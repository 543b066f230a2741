#pragma once

// The stream delay: output frames held back up to 120 s before they reach the virtual camera
// (the preview always shows the undelayed frame). The delay buffer is not built yet: every frame
// goes straight out, as with the delay discarded.
//
// Engine thread only.

namespace kestrovane::engine {

class DelayLine {
public:
    // Whether frames are held back at all; until then the output step sends them at once.
    [[nodiscard]] bool holds_frames() const { return false; }
    // Empties the buffer.
    void clear() {}
};

}  // namespace kestrovane::engine
