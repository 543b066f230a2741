// Compositor speed: the fast kernels as the compositor runs them, and the
// per-pixel reference kernels beside them in the same run (names ending in
// "/reference"), so the ratio shows. Arguments: threads, output width, output height.

#include <benchmark/benchmark.h>

#include <unistd.h>
#include <algorithm>
#include <array>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "kestrovane/media/compositor/compositor.hpp"
#include "kestrovane/media/compositor/kernels.hpp"

namespace {

using namespace kestrovane;
using namespace kestrovane::media;
using compute::Device;
using compute::PixelFormat;
using compute::Texture;

// hardware_concurrency() may return 0 when the count is unknown; the floor of 1 keeps the thread
// argument usable.
unsigned all_cores() { return std::max(1u, std::thread::hardware_concurrency()); }

// Writes an opaque BGRA pattern row by row. The stride is in bytes and may exceed 4 * w; padding
// is left untouched. The values wrap at 256: pixel x = 100, y = 3 gets blue 103, green 300 - 256 =
// 44 and red 15.
void fill(std::uint8_t* data, std::size_t stride, std::uint32_t w, std::uint32_t h) {
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = data + y * stride + 4 * x;
            p[0] = static_cast<std::uint8_t>(x ^ y), p[1] = static_cast<std::uint8_t>(x * 3),
            p[2] = static_cast<std::uint8_t>(y * 5);
            p[3] = 255;
        }
}

// Aborts when the buffer can't be created, so callers get a filled image without checking.
PixelBuffer capture(std::uint32_t w, std::uint32_t h) {
    auto b = PixelBuffer::create(media::PixelFormat::BGRA, w, h);
    if (!b) std::abort();
    fill(b->plane_data(0), b->bytes_per_row(0), w, h);
    return std::move(*b);
}

// Fits the source into the output with its aspect ratio kept and centres it. The smaller of the
// two ratios wins, so neither side overflows: 1600x1200 into 1920x1080 gives k = min(1.2, 0.9) =
// 0.9, size 1440x1080 and origin (240, 0).
Fit fit_for(std::uint32_t sw, std::uint32_t sh, std::uint32_t ow, std::uint32_t oh) {
    const float k = std::min(float(ow) / float(sw), float(oh) / float(sh));
    Fit f;
    f.out_size = {float(ow), float(oh)};
    f.size = {k * float(sw), k * float(sh)};
    // Rounding puts the picture's corner on a whole output pixel even when the bars on the two
    // sides can't be equal.
    f.origin = {std::round((float(ow) - f.size.x) / 2), std::round((float(oh) - f.size.y) / 2)};
    return f;
}

std::pair<std::uint32_t, std::uint32_t> detect_dims(std::uint32_t w, std::uint32_t h) {
    const auto d = core::input_dims_for(core::DetectorModel::Accurate, float(w), float(h));
    return {d.width, d.height};
}

// The source of an ingest benchmark: 2560x1440, or the output size itself.
enum Source { From1440p = 0, SameSize = 1 };

// Times the compositor's whole ingest call. Range 3 picks the source size and range 4 whether a
// detector input is made as well; setup stays outside the loop.
void BM_Ingest(benchmark::State& st) {
    const auto threads = static_cast<unsigned>(st.range(0));
    const auto ow = static_cast<std::uint32_t>(st.range(1)),
               oh = static_cast<std::uint32_t>(st.range(2));
    const bool same = st.range(3) == SameSize, detect = st.range(4) != 0;
    auto comp = Compositor::create(threads);
    PixelBuffer src = same ? capture(ow, oh) : capture(2560, 1440);
    // Stays empty when detection is off, so both variants time the same call and differ only in
    // this argument.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> dims;
    if (detect) dims = detect_dims(ow, oh);
    for (auto _ : st) {
        auto staged = comp->ingest(src, ow, oh, dims);
        benchmark::DoNotOptimize(staged);
    }
}

// Runs the reference kernels directly on a Device with the same pattern, sizes and cases as
// BM_Ingest. Textures and the detector buffer are allocated before the loop, so only kernel work
// is timed.
void BM_IngestReference(benchmark::State& st) {
    const auto threads = static_cast<unsigned>(st.range(0));
    const auto ow = static_cast<std::uint32_t>(st.range(1)),
               oh = static_cast<std::uint32_t>(st.range(2));
    const bool same = st.range(3) == SameSize, detect = st.range(4) != 0;
    Device dev(threads);
    const std::uint32_t sw = same ? ow : 2560, sh = same ? oh : 1440;
    Texture src(PixelFormat::BGRA8Unorm, sw, sh), dst(PixelFormat::BGRA8Unorm, ow, oh);
    fill(reinterpret_cast<std::uint8_t*>(src.view().data), src.view().stride, sw, sh);
    const Fit fit = fit_for(sw, sh, ow, oh);
    const auto [dw, dh] = detect_dims(ow, oh);
    std::vector<std::uint32_t> det(std::size_t(dw) * dh);
    DetectParams dp;
    // Frame pixels per detector pixel. The larger ratio is taken so that the whole picture fits
    // into the detector input: a 1920x1080 picture and a 640x384 input would give max(3, 2.81) =
    // 3.
    dp.w = dw, dp.h = dh, dp.scale = std::max(fit.size.x / float(dw), fit.size.y / float(dh)),
    dp.origin = fit.origin;
    for (auto _ : st) {
        // Must come before detect_input, which reads the frame this call writes into dst.
        kernels::reference::ingest(dev, src.view(), dst.view(), fit);
        if (detect) kernels::reference::detect_input(dev, dst.view(), det.data(), dp);
        benchmark::ClobberMemory();
    }
}

enum RenderCase { BlurRects = 0, FullPixelate = 1, ImageRects = 2, Blackout = 3 };

// Builds the settings shared by BM_Render and BM_RenderReference, so that both draw the same thing
// for a given case.
RenderParams render_params(RenderCase c) {
    RenderParams p;
    p.strength = 0.8f;
    p.color = {18, 18, 23};
    if (c == BlurRects || c == ImageRects) {
        // The rectangles step right by 0.11, more than their width of 0.09, so they never overlap.
        // The last one, i = 7, spans x 0.82 to 0.91 and y 0.34 to 0.5, still inside the 0 to 1
        // range.
        for (int i = 0; i < 8; ++i)
            p.rects.push_back(
                {0.05f + 0.11f * float(i), 0.1f + 0.08f * float(i % 4), 0.09f, 0.16f});
        p.style = c == BlurRects ? 0 : 3;
    }
    // Covers the frame through the full flag, so the rectangle list stays empty.
    if (c == FullPixelate) p.full = true, p.style = 1;
    if (c == Blackout) p.blackout = true;
    return p;
}

std::vector<std::uint8_t> image_pixels(std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> px(std::size_t(w) * h * 4);
    for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>(i * 7);
    return px;
}

// Ingests one frame before the loop and renders that same staged frame again and again, which
// keeps the ingest cost out of the result. The image is set in all cases, though only ImageRects
// selects the image style.
void BM_Render(benchmark::State& st) {
    const auto threads = static_cast<unsigned>(st.range(0));
    const auto ow = static_cast<std::uint32_t>(st.range(1)),
               oh = static_cast<std::uint32_t>(st.range(2));
    const auto c = static_cast<RenderCase>(st.range(3));
    auto comp = Compositor::create(threads);
    const auto img = image_pixels(400, 300);
    (void)comp->set_image(ImagePixels{400, 300, img});
    PixelBuffer src = capture(ow, oh);
    auto staged = comp->ingest(src, ow, oh);
    const RenderParams p = render_params(c);
    for (auto _ : st) {
        auto out = comp->render(staged->first, p);
        benchmark::DoNotOptimize(out);
    }
}

// Spells out the passes of a render with reference kernels: shrink, blur and composite into NV12,
// each run only where the style needs it.
void BM_RenderReference(benchmark::State& st) {
    const auto threads = static_cast<unsigned>(st.range(0));
    const auto W = static_cast<std::uint32_t>(st.range(1)),
               H = static_cast<std::uint32_t>(st.range(2));
    const auto c = static_cast<RenderCase>(st.range(3));
    Device dev(threads);
    Texture frame(PixelFormat::BGRA8Unorm, W, H);
    fill(reinterpret_cast<std::uint8_t*>(frame.view().data), frame.view().stride, W, H);
    const RenderParams rp = render_params(c);
    // The blur and pixelate passes work on a copy shrunk 20 times per side: 96x54 for a 1920x1080
    // frame, 192x108 for 3840x2160.
    const std::uint32_t d = 20;
    Texture a(PixelFormat::RGBA16Float, W / d, H / d), b(PixelFormat::RGBA16Float, W / d, H / d);
    // NV12 planes: Y at full size, and interleaved UV at half the width and half the height.
    Texture y(PixelFormat::R8Unorm, W, H), uv(PixelFormat::RG8Unorm, W / 2, H / 2);
    Texture img(PixelFormat::RGBA8Unorm, 400, 300);
    CompositeParams cp{};
    cp.out_size = {float(W), float(H)};
    cp.style = rp.style, cp.full = rp.full, cp.blackout = rp.blackout;
    // Scales with the output width so the blocks look equally large at each size: strength 0.8
    // gives 0.8 * 56 + 16 = 60.8 pixels at width 1920 and 121.6 at 3840.
    cp.pixel_block = float(W) / 1920.0f * (rp.strength * 56 + 16);
    // The same colour as in render_params, as fractions of 255.
    cp.color = {18 / 255.0f, 18 / 255.0f, 23 / 255.0f, 1};
    cp.image_size = {400, 300}, cp.has_image = 1;
    cp.rect_count = static_cast<std::uint32_t>(rp.rects.size());
    for (std::size_t i = 0; i < rp.rects.size(); ++i)
        cp.rects[i].r = {rp.rects[i].x, rp.rects[i].y, rp.rects[i].w, rp.rects[i].h};
    for (auto _ : st) {
        // Only styles 0 and 1 read the shrunken copy; the image style and blackout go straight to
        // the composite.
        if (!rp.blackout && (rp.style == 0 || rp.style == 1))
            kernels::reference::downsample(dev, frame.view(), a.view());
        if (!rp.blackout && rp.style == 0) {
            BlurParams bp;
            // The blur is split into a horizontal pass from a to b and a vertical pass from b back
            // to a. The result must end in a, because the composite reads it there.
            bp.sigma = 2.5f, bp.radius = 6, bp.dir = {1, 0};
            kernels::reference::blur(dev, a.view(), b.view(), bp);
            bp.dir = {0, 1};
            kernels::reference::blur(dev, b.view(), a.view(), bp);
        }
        kernels::reference::composite_nv12(dev, frame.view(), a.view(), y.view(), uv.view(),
                                           img.view(), cp);
        benchmark::ClobberMemory();
    }
}

// Analysis inputs cut from a staged frame of the output size.
enum InputCase { Classify5 = 0, TextInput = 1, TextLines8 = 2 };

// Left, top and side of square crops in frame pixels. They fit the smallest benchmarked frame,
// 1920x1080: the last one ends at x = 1880 and y = 1080.
const std::array<std::array<float, 3>, 5> kCrops = {
    {{0, 0, 540}, {500, 0, 540}, {1000, 300, 700}, {200, 400, 600}, {1300, 500, 580}}};
// Left, top, width and height of text lines in frame pixels, also within 1920x1080. The count must
// match the widths arrays and the count of 8 in the reference benchmark.
const std::array<std::array<float, 4>, 8> kLines = {{{40, 40, 500, 28},
                                                     {40, 90, 620, 28},
                                                     {40, 140, 300, 22},
                                                     {700, 300, 400, 30},
                                                     {700, 350, 800, 30},
                                                     {100, 800, 900, 36},
                                                     {100, 860, 450, 24},
                                                     {1200, 900, 600, 26}}};

// Stages one frame up front, then times only the cutting of the chosen analysis input from it.
void BM_Inputs(benchmark::State& st) {
    const auto threads = static_cast<unsigned>(st.range(0));
    const auto W = static_cast<std::uint32_t>(st.range(1)),
               H = static_cast<std::uint32_t>(st.range(2));
    const auto c = static_cast<InputCase>(st.range(3));
    auto comp = Compositor::create(threads);
    PixelBuffer src = capture(W, H);
    auto staged = comp->ingest(src, W, H);
    FrameInputs in = comp->inputs();
    // One width per entry of kLines, none above the 320 passed as the common line width.
    // BM_InputsReference repeats these numbers as floats; change both together, or the two
    // benchmarks do different work.
    const std::array<std::uint32_t, 8> widths = {320, 320, 260, 320, 320, 320, 300, 320};
    // Fits the frame into 960x544: a 1920x1080 frame gives min(0.5, 0.504) = 0.5, so the picture
    // takes 960x540 of it.
    const float scale = std::min(960.0f / float(W), 544.0f / float(H));
    for (auto _ : st) {
        if (c == Classify5) benchmark::DoNotOptimize(in.classify_input(staged->first, kCrops, 224));
        if (c == TextInput) benchmark::DoNotOptimize(in.text_input(staged->first, 960, 544, scale));
        if (c == TextLines8)
            benchmark::DoNotOptimize(in.text_lines(staged->first, kLines, widths, 320));
    }
}

void BM_InputsReference(benchmark::State& st) {
    const auto threads = static_cast<unsigned>(st.range(0));
    const auto W = static_cast<std::uint32_t>(st.range(1)),
               H = static_cast<std::uint32_t>(st.range(2));
    const auto c = static_cast<InputCase>(st.range(3));
    Device dev(threads);
    Texture frame(PixelFormat::BGRA8Unorm, W, H);
    fill(reinterpret_cast<std::uint8_t*>(frame.view().data), frame.view().stride, W, H);
    // Shared by the classify and text line cases, which never run in the same benchmark. The size
    // is the sum of both needs, 752,640 + 368,640 floats, so either fits.
    std::vector<float> out(5 * 3 * 224 * 224 + 8 * 144 * 320);
    std::vector<std::uint32_t> packed(960 * 544);
    std::vector<Float4Block> crops, lines;
    // The kernels take blocks of four floats, so the three crop values are padded with a zero.
    for (const auto& k : kCrops) crops.push_back({k[0], k[1], k[2], 0});
    for (const auto& l : kLines) lines.push_back({l[0], l[1], l[2], l[3]});
    const std::array<float, 8> widths = {320, 320, 260, 320, 320, 320, 300, 320};
    for (auto _ : st) {
        if (c == Classify5) {
            ClassifyParams p;
            p.size = 224, p.count = 5;
            kernels::reference::classify_input(dev, frame.view(), out.data(), p, crops.data());
        }
        if (c == TextInput) {
            TextParams p;
            p.w = 960, p.h = 544, p.scale = std::min(960.0f / float(W), 544.0f / float(H));
            kernels::reference::text_input(dev, frame.view(), packed.data(), p);
        }
        if (c == TextLines8) {
            LinesParams p;
            p.width = 320, p.count = 8;
            kernels::reference::text_lines(dev, frame.view(), out.data(), p, lines.data(),
                                           widths.data());
        }
        benchmark::ClobberMemory();
    }
}

// Registers each combination of thread count, frame size and extra case: the four ingest cases
// become 2 * 2 * 4 = 16 runs. Extra values go after threads, width and height, so the benchmarks
// read them from range(3) on, and ArgNames must list them in that order.
void sizes_and_threads(benchmark::internal::Benchmark* b,
                       const std::vector<std::vector<std::int64_t>>& extra) {
    for (const std::int64_t threads : {std::int64_t{2}, std::int64_t(all_cores())})
        for (const auto& [w, h] : {std::pair<std::int64_t, std::int64_t>{1920, 1080}, {3840, 2160}})
            for (const auto& e : extra) {
                std::vector<std::int64_t> args = {threads, w, h};
                args.insert(args.end(), e.begin(), e.end());
                b->Args(args);
            }
    // Wall time is what counts here, since the CPU time of the calling thread would leave out work
    // done on other threads.
    b->UseRealTime()->Unit(benchmark::kMillisecond);
}

// Each entry is the source followed by the detect flag, read as range(3) and range(4).
const std::vector<std::vector<std::int64_t>> kIngestCases = {
    {From1440p, 0}, {From1440p, 1}, {SameSize, 0}, {SameSize, 1}};
const std::vector<std::vector<std::int64_t>> kRenderCases = {
    {BlurRects}, {FullPixelate}, {ImageRects}, {Blackout}};
const std::vector<std::vector<std::int64_t>> kInputCases = {{Classify5}, {TextInput}, {TextLines8}};

BENCHMARK(BM_Ingest)->Apply([](auto* b) { sizes_and_threads(b, kIngestCases); })
    -> ArgNames({"threads", "w", "h", "same", "detect"});
// The argument list must equal BM_Ingest's, because RatioReporter pairs the two by name. The fixed
// three iterations add a part to the name, which the reporter cuts out again.
BENCHMARK(BM_IngestReference)
    ->Apply([](auto* b) { sizes_and_threads(b, kIngestCases); })
        -> ArgNames({"threads", "w", "h", "same", "detect"}) -> Iterations(3);
BENCHMARK(BM_Render)->Apply([](auto* b) { sizes_and_threads(b, kRenderCases); })
    -> ArgNames({"threads", "w", "h", "case"});
BENCHMARK(BM_RenderReference)->Apply([](auto* b) {
                                 sizes_and_threads(b, kRenderCases);
                             }) -> ArgNames({"threads", "w", "h", "case"}) -> Iterations(3);
BENCHMARK(BM_Inputs)->Apply([](auto* b) { sizes_and_threads(b, kInputCases); })
    -> ArgNames({"threads", "w", "h", "case"});
BENCHMARK(BM_InputsReference)->Apply([](auto* b) {
                                 sizes_and_threads(b, kInputCases);
                             }) -> ArgNames({"threads", "w", "h", "case"}) -> Iterations(3);

// Prints the usual table, then each fast benchmark beside its reference
// ("BM_X" beside "BM_XReference" with the same arguments) and their ratio.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Colours are used only when standard output is a terminal, so redirected output has no escape
    // codes.
    RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) != 0 ? OO_ColorTabular : OO_Tabular) {}
    // Prints the runs through the base class, then files each time under a name that a fast
    // benchmark and its reference share. The pairing itself waits for Finalize, since the two
    // arrive in separate calls.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            // Aggregates such as means, and failed runs, would put wrong times into the pairs.
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            std::string name = run.benchmark_name();
            const double ms = run.GetAdjustedRealTime() * to_ms(run.time_unit);
            const auto ref = name.find("Reference/");
            if (ref != std::string::npos) {
                // Removes the nine letters of "Reference" and keeps the slash:
                // "BM_IngestReference/threads:2" becomes "BM_Ingest/threads:2".
                name.erase(ref, 9);
                const auto it = name.find("/iterations:");
                // Cuts "/iterations:3" up to the next slash, so a following "/real_time" stays, as
                // in the fast name. With no further slash the count is huge and erase stops at the
                // end of the string.
                if (it != std::string::npos) name.erase(it, name.find('/', it + 1) - it);
                reference_[name] = ms;
            } else {
                fast_[name] = ms;
                order_.push_back(name);
            }
        }
    }
    // Runs after all benchmarks, when both maps are full. Fast runs with no reference, for example
    // because of a filter, are left out.
    void Finalize() override {
        ConsoleReporter::Finalize();
        auto& out = GetOutputStream();
        out << "\nfast kernel vs reference kernel (real time per frame)\n";
        for (const auto& name : order_) {
            const auto ref = reference_.find(name);
            if (ref == reference_.end()) continue;
            const double fast = fast_[name];
            char line[256];
            // The ratio is reference over fast, so 120 ms against 1.5 ms prints x80.
            std::snprintf(line, sizeof line, "%-62s fast %9.3f ms   reference %9.1f ms   x%.0f\n",
                          name.c_str(), fast, ref->second, ref->second / fast);
            out << line;
        }
    }

private:
    // Gives the factor from a run's own unit to milliseconds, so that times in different units can
    // be compared.
    static double to_ms(benchmark::TimeUnit unit) {
        switch (unit) {
            case benchmark::kNanosecond:
                return 1e-6;
            case benchmark::kMicrosecond:
                return 1e-3;
            case benchmark::kMillisecond:
                return 1.0;
            case benchmark::kSecond:
                return 1e3;
        }
        return 1.0;
    }
    std::map<std::string, double> fast_, reference_;
    // Keeps the order in which the fast runs finished, which the maps, sorted by name, would lose.
    std::vector<std::string> order_;
};

}  // namespace

// Written out instead of BENCHMARK_MAIN so that RatioReporter can replace the default console
// reporter. Initialize takes out the flags it knows; anything left over ends the program with
// status 1.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
