#pragma once

// What the text check looks for, and the messages between the engine thread and the two text
// threads (detection and reading) with the records they carry. The threads own nothing of the
// guard's state: everything they learn comes in a TextJob, everything they find goes back in a
// TextResult. Frames travel as shared references to the staged frame, which nobody writes after
// ingest, so no picture is copied on the way.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "kestrovane/core/clock.hpp"
#include "kestrovane/media/compositor/compositor.hpp"

namespace kestrovane::core {
struct Settings;
}

namespace kestrovane::engine {

// The words to hide and the pattern flags. Compared field by field: the same terms in the same
// order with the same bytes.
struct TextConfig {
    // User words first, then the system names; no two equal when lower-cased.
    std::vector<std::string> terms;
    bool emails = false;
    bool phones = false;

    // The settings' words (trimmed, empty ones dropped), the system names when asked for, then
    // duplicates removed ignoring case (the first occurrence wins).
    [[nodiscard]] static TextConfig from_settings(const core::Settings& settings);

    // Something to look for.
    [[nodiscard]] bool active() const { return !terms.empty() || emails || phones; }

    bool operator==(const TextConfig&) const = default;
};

namespace text {

// A (start, end) stretch of a line, as fractions 0..1 of the line's width.
using Span = std::array<float, 2>;

// One text line found by the detection thread.
struct Line {
    // The line's box in pixels of the staged frame, top-left origin.
    float x = 0;
    float y = 0;
    float w = 0;
    float h = 0;
    // The recogniser that reads it: 0 = input width 320, 1 = 640, 2 = 1280.
    std::size_t variant = 0;
    // The line's width in recogniser pixels at line height 48, never below 8.
    std::uint32_t width = 8;

    bool operator==(const Line&) const = default;
};

// One finished scan in the guard's history.
struct TextScan {
    std::vector<std::array<float, 4>> rects;  // x, y, w, h in frame pixels; may be empty
    core::Instant time;                       // capture time of the scanned frame
    std::uint64_t seq = 0;
};

// One entry of the reading thread's line cache.
struct Cached {
    std::vector<Span> spans;  // the hits of that line; may be empty
    core::Instant last_used;
};

// A scan in progress, owned by the guard.
struct PendingScan {
    std::vector<Line> lines;               // empty until the reading result arrives
    std::vector<std::vector<Span>> spans;  // one list per line; empty until then
    core::Instant capture;
    core::Instant sent;                               // when the detection job went out
    core::Duration input{};                           // input preparation summed over both stages
    std::shared_ptr<const media::StagedFrame> frame;  // held until the scan ends
    std::uint64_t seq = 0;                            // names the scan in every message
};

}  // namespace text

// Engine to text threads. Detect travels on the detection channel, the others on the reading
// channel.
struct TextJob {
    struct Config {
        TextConfig config;
    };
    struct ClearCache {};
    struct Detect {
        std::shared_ptr<const media::StagedFrame> frame;
        std::uint64_t seq = 0;
        std::pair<std::uint32_t, std::uint32_t> size{0, 0};  // detector input, multiples of 32
        std::pair<std::uint32_t, std::uint32_t> frame_size{0, 0};  // the staged frame
        float scale = 1;  // detector input pixels per frame pixel, at most 1
    };
    struct Read {
        std::vector<text::Line> lines;  // never empty
        std::shared_ptr<const media::StagedFrame> frame;
        std::uint64_t seq = 0;
        float tolerance = 0;  // line matching tolerance in frame pixels
    };
    std::variant<Config, ClearCache, Detect, Read> job;
};

// Text threads to engine.
struct TextResult {
    struct Status {
        std::optional<std::string> error;  // none = models loaded and both threads run
    };
    struct Detected {
        std::uint64_t seq = 0;
        std::vector<text::Line> lines;  // possibly empty
        core::Duration input{};         // GPU input preparation
        core::Duration cpu{};           // tensor preparation and line finding, without inference
        core::Duration inference{};
    };
    struct Read {
        std::uint64_t seq = 0;
        std::vector<text::Line> lines;               // as finally read (possibly moved)
        std::vector<std::vector<text::Span>> spans;  // one list per line
        core::Duration read{};
        core::Duration input{};
        std::size_t fresh = 0;  // lines the model read rather than the cache
    };
    // The stage working on scan seq failed; the thread logged why.
    struct Failed {
        std::uint64_t seq = 0;
    };
    std::variant<Status, Detected, Read, Failed> result;
};

}  // namespace kestrovane::engine
