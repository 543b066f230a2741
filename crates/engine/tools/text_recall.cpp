// How many of the personal items on drawn screens the text check hides, how often it hides what
// it should not, and how long a first scan takes: the detector, the line cutting, the readers and
// the spotting as the text threads run them, screen after screen. Each of the adaptations to
// this recogniser can be switched off, so what it is worth can be measured.
//
//   text_recall [--screens N] [--seed S] [--no-fold] [--no-at-space] [--padded] [--no-join]
//               [--list]

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrovane/detect/text.hpp"
#include "kestrovane/engine/text/lines.hpp"
#include "kestrovane/engine/text/read_worker.hpp"
#include "kestrovane/engine/text/scans.hpp"
#include "kestrovane/engine/text/spotting.hpp"
#include "kestrovane/media/compositor/compositor.hpp"
#include "kestrovane/media/pixel_buffer.hpp"
#include "recall_screens.hpp"

namespace {

namespace engine = kestrovane::engine;
namespace text = kestrovane::engine::text;
namespace tools = kestrovane::engine::tools;
namespace detect = kestrovane::detect;
namespace media = kestrovane::media;
using Rect = std::array<float, 4>;
using Clock = std::chrono::steady_clock;

// The defaults leave each adaptation on, and a switch changes just one of them, so two runs with
// the same seed and screen count differ only in what is being measured.
struct Options {
    std::uint64_t screens = 60;
    std::uint64_t seed = 1;
    detect::text::spot::FormRules form{};
    bool padded = false;
    bool join = true;
    bool list = false;
};

std::optional<Options> parse(int argc, char** argv) {
    Options o;
    // Accepts a value only when the whole argument is digits: "12x", "-3", an empty string and a
    // number too large for 64 bits are refused. "12x" has already stored 12 by then, which does no
    // harm because parse gives up on a refusal.
    const auto number = [](std::string_view s, std::uint64_t& out) {
        const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
        return ec == std::errc{} && end == s.data() + s.size();
    };
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        const bool has_value = i + 1 < argc;
        // A missing or malformed value makes this condition false, and as no later branch matches
        // the name either, it ends in the usage text. The extra step of i skips the value so that
        // it is not read as a switch.
        if (a == "--screens" && has_value && number(argv[i + 1], o.screens)) {
            ++i;
        } else if (a == "--seed" && has_value && number(argv[i + 1], o.seed)) {
            ++i;
        } else if (a == "--no-fold") {
            o.form.fold_fullwidth = false;
        } else if (a == "--no-at-space") {
            o.form.drop_space_at = false;
        } else if (a == "--padded") {
            o.padded = true;
        } else if (a == "--no-join") {
            o.join = false;
        } else if (a == "--list") {
            o.list = true;
        } else {
            std::fprintf(stderr,
                         "usage: text_recall [--screens N] [--seed S] [--no-fold] [--no-at-space] "
                         "[--padded] [--no-join] [--list]\n");
            return std::nullopt;
        }
    }
    return o;
}

// Turns a row-major pixel index into the pixel's centre and tests it against x, y, width, height
// with the far edges excluded. A rectangle at x 10 of width 5 holds pixels 10 to 14: 14.5 is below
// 15, 15.5 is not.
bool inside(const Rect& r, std::uint32_t at) {
    const float x = static_cast<float>(at % tools::ScreenMaker::kWidth) + 0.5f;
    const float y = static_cast<float>(at / tools::ScreenMaker::kWidth) + 0.5f;
    return x >= r[0] && x < r[0] + r[2] && y >= r[1] && y < r[1] + r[3];
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Picks the nearest rank without interpolating: for 60 values and p 0.95, 0.95 * 59 + 0.5 is
// 56.55, so index 56, the 57th smallest. The vector comes by value because it is sorted here; an
// empty one gives 0.
double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const auto at = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(at, v.size() - 1)];
}

// Each counted item lands in exactly one of full, partly and missed, so the three add up to items.
struct Tally {
    std::size_t items = 0;
    std::size_t full = 0;
    std::size_t partly = 0;
    std::size_t missed = 0;
};

// Sets up the pipeline once, scores screen after screen, then prints the totals. The first step
// that fails ends the run with 1 and no summary, so printed figures always cover all requested
// screens.
int run(const Options& o) {
    tools::ScreenMaker maker;
    if (!maker.ready()) return 1;
    auto made = media::Compositor::create();
    if (!made) {
        std::fprintf(stderr, "%s\n", made.error().full_text().c_str());
        return 1;
    }
    media::Compositor& compositor = *made;
    // Detection gets its own context, apart from the one the worker receives below, as a context
    // belongs to one thread at a time and reuses its buffers.
    media::FrameInputs detect_inputs = compositor.inputs();

    constexpr std::uint32_t fw = tools::ScreenMaker::kWidth;
    constexpr std::uint32_t fh = tools::ScreenMaker::kHeight;
    const std::uint32_t max_side = text::max_side_for(kestrovane::core::DetectorModel::Accurate);
    // The scale and the detector size come from the same frame size and side limit. The detector
    // input and the line cutting below both use this scale, so they have to stay in step.
    const float scale = text::input_scale(fw, fh, max_side);
    const auto [dw, dh] = text::detector_input_size(fw, fh, max_side);
    auto detector = detect::text::TextDetector::load(dw, dh);
    if (!detector) {
        std::fprintf(stderr, "%s\n", detector.error().full_text().c_str());
        return 1;
    }
    std::vector<detect::text::TextReader> readers;
    for (const text::Variant& v : text::kVariants) {
        auto r = detect::text::TextReader::load(v.batch, v.width, o.padded);
        if (!r) {
            std::fprintf(stderr, "%s\n", r.error().full_text().c_str());
            return 1;
        }
        readers.push_back(std::move(*r));
    }
    // Must be asked before the readers are moved into the worker; afterwards the vector can no
    // longer be relied on to have a front element.
    const int threads = readers.front().session().intra_threads();
    text::Worker worker(std::move(readers), compositor.inputs());
    worker.configure(engine::TextConfig{tools::recall_terms(), true, true});
    // The setup arrives as const, so a copy is changed: only the form rules are replaced and the
    // rest passes through. The rules are captured by value, so the spotter does not depend on the
    // options object.
    worker.set_spotter([form = o.form](std::span<const float> scores, std::uint32_t width,
                                       const text::SpotSetup& setup) {
        text::SpotSetup with = setup;
        with.form = form;
        return text::spot_line(scores, width, with);
    });

    Tally all;
    std::map<std::string, Tally> by_kind;
    std::size_t false_covers = 0;
    std::size_t decoys = 0;
    std::size_t decoys_hit = 0;
    std::size_t line_count = 0;
    std::vector<double> detect_ms;
    std::vector<double> read_ms;
    std::vector<double> total_ms;
    for (std::uint64_t n = 0; n < o.screens; ++n) {
        tools::Screen screen = maker.make(o.seed, n);
        auto buffer = media::PixelBuffer::create(media::PixelFormat::BGRA, fw, fh);
        if (!buffer) return 1;
        // Copied row by row because the buffer's rows may be longer than 4 * fw bytes.
        for (std::uint32_t y = 0; y < fh; ++y) {
            std::copy_n(screen.bgra.data() + std::size_t{4} * fw * y, std::size_t{4} * fw,
                        buffer->plane_data(0) + y * buffer->bytes_per_row(0));
        }
        // Output size equals screen size, so letterboxing moves nothing and the rectangles found
        // later can be compared directly with the ink pixel indexes.
        auto ingested = compositor.ingest(*buffer, fw, fh);
        if (!ingested) {
            std::fprintf(stderr, "%s\n", ingested.error().full_text().c_str());
            return 1;
        }
        const auto frame = std::make_shared<const media::StagedFrame>(std::move(ingested->first));

        // The detection thread's steps.
        const Clock::time_point t0 = Clock::now();
        // The clock started after drawing and ingesting, so neither counts as scan time. The
        // result is a view into the context's buffer, valid until the next text_input call; the
        // tensor is made from it before that.
        auto rgba = detect_inputs.text_input(*frame, dw, dh, scale);
        if (!rgba) {
            std::fprintf(stderr, "%s\n", rgba.error().full_text().c_str());
            return 1;
        }
        const std::vector<float> tensor = detect::text::det_tensor(*rgba, dw, dh);
        auto map = detector->run(tensor);
        if (!map) {
            std::fprintf(stderr, "%s\n", map.error().full_text().c_str());
            return 1;
        }
        const auto boxes = detect::text::boxes(map->probabilities, dw, dh, text::kBinThreshold,
                                               text::kBoxThreshold);
        std::vector<text::Line> lines = o.join
                                            ? text::cut_lines(text::join_rows(boxes), scale, fw, fh)
                                            : text::cut_lines(boxes, scale, fw, fh);
        const Clock::time_point t1 = Clock::now();

        // The reading thread's job, with nothing cached: every screen is a first scan.
        worker.clear_cache();
        engine::TextResult result = worker.read(
            engine::TextJob::Read{std::move(lines), frame, n + 1, text::read_tolerance(scale)});
        const Clock::time_point t2 = Clock::now();
        const auto* read = std::get_if<engine::TextResult::Read>(&result.result);
        if (read == nullptr) {
            std::fprintf(stderr, "screen %llu: the reading failed\n",
                         static_cast<unsigned long long>(n));
            return 1;
        }
        // The middle time stamp follows the line cutting, so cutting counts as detection; clearing
        // the cache falls into the reading time.
        detect_ms.push_back(ms(t1 - t0));
        read_ms.push_back(ms(t2 - t1));
        total_ms.push_back(ms(t2 - t0));
        line_count += read->lines.size();

        const std::vector<Rect> rects = text::span_rects(read->lines, read->spans);
        // Becomes true once a rectangle covers at least one ink pixel of a real item; those still
        // false after all pieces are the false covers.
        std::vector<bool> rect_on_item(rects.size(), false);
        for (const tools::Piece& p : screen.pieces) {
            if (p.text.empty() || p.ink.empty()) continue;  // not drawn
            std::size_t hidden = 0;
            for (std::uint32_t at : p.ink) {
                bool covered = false;
                // The loop does not stop at the first hit: where rectangles overlap on an item,
                // each must be marked, or the second would count as a false cover. The pixel
                // itself is still counted once.
                for (std::size_t r = 0; r < rects.size(); ++r) {
                    if (!inside(rects[r], at)) continue;
                    covered = true;
                    // Decoys leave the mark unset, so a rectangle lying only on a decoy is a false
                    // cover as well as a possible decoy hit.
                    if (!p.decoy) rect_on_item[r] = true;
                }
                hidden += covered ? 1 : 0;
            }
            if (p.decoy) {
                ++decoys;
                // A quarter of a decoy hidden is a word made unreadable.
                const bool hit = hidden * 4 >= p.ink.size();
                decoys_hit += hit ? 1 : 0;
                if (o.list && hit)
                    std::printf("  screen %llu (%s): decoy hidden: %s\n",
                                static_cast<unsigned long long>(n), screen.layout.c_str(),
                                p.text.c_str());
                continue;
            }
            Tally& kind = by_kind[tools::kind_name(p.kind)];
            // One uncovered ink pixel is enough to make an item partly hidden. Pieces without ink
            // were skipped above, so full and none cannot both be true.
            const bool full = hidden == p.ink.size();
            const bool none = hidden == 0;
            // The overall tally and the kind's own get the same increments, so the kinds add up to
            // the total.
            for (Tally* t : {&all, &kind}) {
                ++t->items;
                t->full += full ? 1 : 0;
                t->missed += none ? 1 : 0;
                t->partly += !full && !none ? 1 : 0;
            }
            if (o.list && !full)
                std::printf("  screen %llu (%s): %s %s (%zu of %zu ink px hidden)\n",
                            static_cast<unsigned long long>(n), screen.layout.c_str(),
                            none ? "missed" : "partly", p.text.c_str(), hidden, p.ink.size());
        }
        // Runs after the piece loop because a later piece may still mark a rectangle.
        for (std::size_t r = 0; r < rects.size(); ++r) {
            if (rect_on_item[r]) continue;
            ++false_covers;
            if (!o.list) continue;
            // Collects the drawn characters whose position lies in the rectangle, to show in the
            // list what was hidden by mistake.
            std::string hid;
            for (const tools::Glyph& g : screen.glyphs) {
                if (g.x >= rects[r][0] && g.x < rects[r][0] + rects[r][2] && g.y >= rects[r][1] &&
                    g.y < rects[r][1] + rects[r][3])
                    hid += g.ch;
            }
            std::printf("  screen %llu (%s): false cover at (%.0f, %.0f, %.0f x %.0f): \"%s\"\n",
                        static_cast<unsigned long long>(n), screen.layout.c_str(), rects[r][0],
                        rects[r][1], rects[r][2], rects[r][3], hid.c_str());
        }
    }

    std::printf(
        "screens %llu (seed %llu), fold %s, space next to @ %s, batches %s, rows %s; "
        "reader intra-op threads %d\n",
        static_cast<unsigned long long>(o.screens), static_cast<unsigned long long>(o.seed),
        o.form.fold_fullwidth ? "on" : "off", o.form.drop_space_at ? "on" : "off",
        o.padded ? "padded" : "real count", o.join ? "joined" : "as detected", threads);
    // Recall counts only fully hidden items: 45 full and 5 partly out of 50 give 90.0 %. Without
    // items it prints 0.0 rather than dividing by zero.
    std::printf("items %zu: full %zu, partly %zu, missed %zu; recall %.1f %%\n", all.items,
                all.full, all.partly, all.missed,
                all.items == 0 ? 0.0 : 100.0 * static_cast<double>(all.full) / all.items);
    for (const auto& [name, t] : by_kind)
        std::printf("  %-12s %3zu: full %3zu, partly %2zu, missed %2zu\n", name.c_str(), t.items,
                    t.full, t.partly, t.missed);
    // Zero screens is an accepted option, hence the divisor of at least 1.
    std::printf("false covers %zu boxes; decoys hidden %zu of %zu; lines %.1f per screen\n",
                false_covers, decoys_hit, decoys,
                static_cast<double>(line_count) /
                    static_cast<double>(std::max<std::uint64_t>(o.screens, 1)));
    const auto mean = [](const std::vector<double>& v) {
        double s = 0;
        for (double x : v) s += x;
        return v.empty() ? 0.0 : s / static_cast<double>(v.size());
    };
    std::printf("ms per screen: %.1f (p95 %.1f); detection %.1f, reading %.1f\n", mean(total_ms),
                percentile(total_ms, 0.95), mean(detect_ms), mean(read_ms));
    return 0;
}

}  // namespace

// Exits with 2 for bad arguments, 1 when a step failed and 0 after a complete run, however low the
// recall was.
int main(int argc, char** argv) {
    const std::optional<Options> options = parse(argc, argv);
    if (!options) return 2;
    return run(*options);
}
