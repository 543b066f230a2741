#include "kestrovane/engine/text/read_worker.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "kestrovane/core/log.hpp"
#include "kestrovane/core/thread.hpp"
#include "kestrovane/engine/text/follow.hpp"
#include "kestrovane/engine/text/lines.hpp"

namespace kestrovane::engine::text {
namespace {

namespace spot = detect::text::spot;

constexpr const char* kTarget = "kestrovane_engine::text";
constexpr const char* kSpotThreadName = "kestrovane-text-spot";

using Box = std::array<float, 4>;

core::Duration since(core::Instant from) {
    const core::Instant now = core::Clock::now();
    return now > from ? now - from : core::Duration::zero();
}

Box box_of(const Line& l) { return {l.x, l.y, l.w, l.h}; }

// One chunk handed to a spotting worker: the lines' scores (moved in), which line each is and
// its width; the worker fills `spans` or `error`. The reading thread reads them after the join.
struct Chunk {
    std::vector<std::vector<float>> scores;
    std::vector<std::size_t> index;
    std::vector<std::uint32_t> width;
    std::vector<std::vector<Span>> spans;
    std::optional<core::Error> error;
};

// A program error while spotting must not leave the job unanswered: it becomes the chunk's
// error, which fails the job.
void spot_chunk(Chunk& chunk, const LineSpotter& spotter, const SpotSetup& setup) noexcept {
    try {
        chunk.spans.reserve(chunk.scores.size());
        for (std::size_t i = 0; i < chunk.scores.size(); ++i)
            chunk.spans.push_back(spotter(chunk.scores[i], chunk.width[i], setup));
    } catch (const std::exception& e) {
        chunk.error = core::Error(std::string("Fundstellen suchen: ") + e.what());
    } catch (...) {
        chunk.error = core::Error("Fundstellen suchen: unbekannter Fehler");
    }
}

}  // namespace

Worker::Worker(std::vector<detect::text::TextReader> readers, media::FrameInputs inputs)
    : readers_(std::move(readers)), inputs_(std::move(inputs)), spotter_(spot_line) {
    if (!readers_.empty()) charset_ = readers_.front().charset();
}

void Worker::configure(TextConfig config) {
    terms_.clear();
    if (charset_) {
        for (const std::string& t : config.terms) {
            if (auto term = spot::Term::create(t, *charset_)) terms_.push_back(std::move(*term));
        }
    }
    if (terms_.size() < config.terms.size()) {
        KV_INFO(kTarget,
                "Text-Zensur: {} von {} Begriffen nutzbar (zu kurz oder unbekannte Schrift)",
                terms_.size(), config.terms.size());
    }
    config_ = std::move(config);
    cache_.clear();
}

TextResult Worker::read(TextJob::Read job) {
    std::optional<core::Error> error;
    try {
        auto done = read_inner(job);
        if (done) return TextResult{std::move(*done)};
        error = std::move(done.error());
    } catch (const std::exception& e) {
        error = core::Error(e.what());
    } catch (...) {
        error = core::Error("unbekannter Fehler");
    }
    KV_WARN(kTarget, "Text lesen: {}", error->full_text());
    return TextResult{TextResult::Failed{job.seq}};
}

core::Result<std::vector<std::uint64_t>> Worker::keys_of(const media::StagedFrame& frame,
                                                         std::span<const Line> lines) {
    std::vector<Box> boxes;
    boxes.reserve(lines.size());
    for (const Line& l : lines) boxes.push_back(box_of(l));
    const std::span<const float> sigs = KV_TRY(inputs_.text_sigs(frame, boxes));
    if (sigs.size() < lines.size() * kSigValues)
        return core::fail("Zeilensignaturen unvollständig");
    std::vector<std::uint64_t> keys;
    keys.reserve(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        keys.push_back(line_key(lines[i].width, lines[i].variant, lines[i].h,
                                sigs.subspan(i * kSigValues, kSigValues)));
    }
    return keys;
}

core::Result<std::vector<Line>> Worker::follow(const TextJob::Read& job) {
    const std::span<const Line> lines = job.lines;
    std::vector<Line> final_lines;
    final_lines.reserve(lines.size());
    for (const Line& n : lines) final_lines.push_back(on_whole_pixels(n));
    if (lines.empty() || previous_.empty()) return final_lines;

    const float tolerance = job.tolerance;
    const auto height = static_cast<float>(job.frame->height());
    const auto r = static_cast<std::int64_t>(std::ceil(tolerance));
    const std::int64_t shift = scroll_shift(scroll_votes(lines, previous_, tolerance), r);
    const auto fshift = static_cast<float>(shift);
    const auto fr = static_cast<float>(r);

    // Previous lines that stay inside the frame for every shift probed.
    std::vector<Line> selected;
    for (const auto& m : match_lines(lines, previous_, tolerance, fshift, height)) {
        if (!m) continue;
        const Line& p = previous_[*m];
        if (p.y + fshift - fr >= 0.0f && p.y + p.h + fshift + fr <= height) selected.push_back(p);
    }
    if (selected.empty()) return final_lines;

    // The shift the cache confirms: a few of the lines moved by every candidate, looked up.
    std::vector<Line> samples;
    for (std::size_t at : probe_positions(selected.size())) samples.push_back(selected[at]);
    std::vector<Line> probes;
    probes.reserve(samples.size() * static_cast<std::size_t>(2 * r + 1));
    for (std::int64_t k = shift - r; k <= shift + r; ++k) {
        for (Line p : samples) {
            p.y += static_cast<float>(k);
            probes.push_back(p);
        }
    }
    const std::vector<std::uint64_t> keys = KV_TRY(keys_of(*job.frame, probes));
    std::vector<std::size_t> counts;
    for (std::size_t at = 0; at < keys.size(); at += samples.size()) {
        counts.push_back(cached_count(cache_, std::span(keys).subspan(at, samples.size())));
    }
    const Probed best = best_probe(counts, shift, r);
    if (best.count == 0) return final_lines;

    const auto k = static_cast<float>(best.k);
    const auto matches = match_lines(lines, previous_, tolerance, k, height);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!matches[i]) continue;
        final_lines[i] = previous_[*matches[i]];
        final_lines[i].y += k;
    }
    return final_lines;
}

core::Result<void> Worker::read_variant(std::size_t variant, const media::StagedFrame& frame,
                                        std::span<const Line> lines,
                                        std::span<const std::size_t> todo,
                                        std::vector<std::vector<Span>>& found,
                                        core::Duration& input) {
    const Variant v = kVariants[variant];
    detect::text::TextReader& reader = readers_[variant];
    std::vector<Box> boxes;
    std::vector<std::uint32_t> widths;
    for (std::size_t i : todo) {
        boxes.push_back(box_of(lines[i]));
        widths.push_back(std::min(lines[i].width, v.width));
    }
    const core::Instant t_in = core::Clock::now();
    const std::span<const float> floats = KV_TRY(inputs_.text_lines(frame, boxes, widths, v.width));
    input += since(t_in);
    const std::size_t line_values = 3 * detect::text::kLineHeight * v.width;
    if (floats.size() < todo.size() * line_values) return core::fail("Zeilenbilder unvollständig");

    const SpotSetup setup{terms_, charset_.get(), config_.emails, config_.phones};
    // Each chunk is spotted on its own worker while the model reads the next one. The chunks
    // live here until every worker has been joined.
    std::vector<std::unique_ptr<Chunk>> chunks;
    std::vector<core::NamedThread> workers;
    const auto join_all = [&] {
        for (core::NamedThread& w : workers) {
            if (w.joinable()) w.join();
        }
    };
    for (std::size_t from = 0; from < todo.size(); from += v.batch) {
        const std::size_t count = std::min(v.batch, todo.size() - from);
        auto run = reader.run(floats.subspan(from * line_values, count * line_values));
        if (!run) {
            join_all();
            return core::fail(std::move(run.error()));
        }
        auto chunk = std::make_unique<Chunk>();
        chunk->scores = std::move(run->lines);
        if (chunk->scores.size() != count) {
            join_all();
            return core::fail("Lesemodell: falsche Zeilenzahl");
        }
        for (std::size_t i = from; i < from + count; ++i) {
            chunk->index.push_back(todo[i]);
            chunk->width.push_back(lines[todo[i]].width);
        }
        Chunk* const c = chunk.get();
        chunks.push_back(std::move(chunk));
        auto worker = core::spawn_named(kSpotThreadName,
                                        std::function<void()>([c, spotter = &spotter_, &setup] {
                                            spot_chunk(*c, *spotter, setup);
                                        }));
        if (worker) {
            workers.push_back(std::move(*worker));
        } else {
            // No thread to be had: this chunk is spotted here rather than lost.
            spot_chunk(*c, spotter_, setup);
        }
    }
    join_all();
    for (const std::unique_ptr<Chunk>& c : chunks) {
        if (c->error) return core::fail(std::move(*c->error));
        for (std::size_t i = 0; i < c->index.size(); ++i)
            found[c->index[i]] = std::move(c->spans[i]);
    }
    return {};
}

core::Result<TextResult::Read> Worker::read_inner(const TextJob::Read& job) {
    const core::Instant t_job = core::Clock::now();
    if (!job.frame) return core::fail("kein Bild");
    const std::vector<Line> lines = KV_TRY(follow(job));
    const std::vector<std::uint64_t> keys = KV_TRY(keys_of(*job.frame, lines));
    const core::Instant t_cache = core::Clock::now();

    std::vector<std::optional<std::vector<Span>>> hits(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto entry = cache_.find(keys[i]);
        if (entry == cache_.end()) continue;
        hits[i] = entry->second.spans;
        entry->second.last_used = t_cache;
    }
    core::Duration input = since(t_job);

    core::Duration read{};
    std::size_t fresh = 0;
    std::vector<std::vector<Span>> found(lines.size());
    std::vector<bool> was_read(lines.size(), false);
    for (std::size_t variant = 0; variant < kVariants.size(); ++variant) {
        std::vector<std::size_t> todo;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (!hits[i] && lines[i].variant == variant) todo.push_back(i);
        }
        if (todo.empty()) continue;
        const core::Instant t_read = core::Clock::now();
        core::Duration variant_input{};
        KV_TRY(read_variant(variant, *job.frame, lines, todo, found, variant_input));
        input += variant_input;
        read += since(t_read) - variant_input;
        fresh += todo.size();
        for (std::size_t i : todo) was_read[i] = true;
    }

    TextResult::Read out;
    out.spans.reserve(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (was_read[i]) {
            cache_[keys[i]] = Cached{found[i], t_cache};
            out.spans.push_back(std::move(found[i]));
        } else {
            out.spans.push_back(std::move(*hits[i]));
        }
    }
    thin_cache(cache_, t_cache);
    previous_ = lines;
    out.seq = job.seq;
    out.lines = lines;
    out.read = read;
    out.input = input;
    out.fresh = fresh;
    return out;
}

}  // namespace kestrovane::engine::text
