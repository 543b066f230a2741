#pragma once

// The reading thread's state and its one job: follow the previous lines through a scroll, take
// unchanged lines from the cache, read the rest with the recognisers (spotting one chunk on a
// worker thread while the model runs the next), and answer with the hits of every line.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "kestrovane/core/error.hpp"
#include "kestrovane/detect/spot.hpp"
#include "kestrovane/detect/text.hpp"
#include "kestrovane/engine/text/cache.hpp"
#include "kestrovane/engine/text/messages.hpp"
#include "kestrovane/engine/text/spotting.hpp"
#include "kestrovane/media/compositor/compositor.hpp"

namespace kestrovane::engine::text {

// Spots one read line; the reading thread's spotting workers call it for every line of their
// chunk. Replaceable so that a failing spotter can be put in its place.
using LineSpotter =
    std::function<std::vector<Span>(std::span<const float>, std::uint32_t, const SpotSetup&)>;

// Owned by the reading thread alone.
class Worker {
public:
    // `readers`: the three recognisers in the order of kVariants, all with the same charset.
    Worker(std::vector<detect::text::TextReader> readers, media::FrameInputs inputs);

    // A new configuration: the terms are prepared for this recogniser and the cache is emptied.
    void configure(TextConfig config);
    void clear_cache() { cache_.clear(); }

    // The answer to one reading job: Read, or Failed when anything in it went wrong (logged).
    [[nodiscard]] TextResult read(TextJob::Read job);
    [[nodiscard]] core::Result<TextResult::Read> read_inner(const TextJob::Read& job);

    void set_spotter(LineSpotter spotter) { spotter_ = std::move(spotter); }

    [[nodiscard]] const LineCache& cache() const { return cache_; }
    [[nodiscard]] LineCache& cache() { return cache_; }
    [[nodiscard]] const std::vector<Line>& previous() const { return previous_; }
    [[nodiscard]] const TextConfig& config() const { return config_; }
    [[nodiscard]] std::span<const detect::text::spot::Term> terms() const { return terms_; }

private:
    // The final lines of a job: the new ones, or the previous ones they match moved by the
    // scroll that the cache confirms.
    core::Result<std::vector<Line>> follow(const TextJob::Read& job);
    core::Result<std::vector<std::uint64_t>> keys_of(const media::StagedFrame& frame,
                                                     std::span<const Line> lines);
    // Reads the lines `todo` (all of one variant) and adds their spans to `found`.
    core::Result<void> read_variant(std::size_t variant, const media::StagedFrame& frame,
                                    std::span<const Line> lines, std::span<const std::size_t> todo,
                                    std::vector<std::vector<Span>>& found, core::Duration& input);

    std::vector<Line> previous_;
    std::vector<detect::text::TextReader> readers_;
    TextConfig config_;
    std::vector<detect::text::spot::Term> terms_;
    media::FrameInputs inputs_;
    LineCache cache_;
    std::shared_ptr<const detect::text::spot::Charset> charset_;
    LineSpotter spotter_;
};

}  // namespace kestrovane::engine::text
