// The preview's per-frame path on the UI thread: the engine's 1080p NV12 output frame converted
// at the 800 × 450 box into the cached image, then painted onto an 800 × 450 target the way the
// widget paints into its window's backing store. Target: at most 2 ms per frame.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "kestrovane/media/pixel_buffer.hpp"
#include "preview/picture.hpp"

namespace {

constexpr std::uint32_t kFrameW = 1920, kFrameH = 1080;
// The box has the frame's 16:9 shape: 1920 / 800 and 1080 / 450 are both 2.4, so the scale is the
// same in both directions.
constexpr int kBoxW = 800, kBoxH = 450;

// Rounds first and clamps after, because the cast would wrap. Pure blue gives a Cb of about 255.5,
// which may round to 256 and would become 0 without the clamp.
std::uint8_t clamp_byte(double v) {
    return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

// Colour bars over the top two thirds, a grey ramp below, encoded as the compositor does.
kestrovane::media::PixelBuffer pattern_frame() {
    static constexpr std::array<std::array<int, 3>, 8> kBars{{{255, 255, 255},
                                                              {255, 255, 0},
                                                              {0, 255, 255},
                                                              {0, 255, 0},
                                                              {255, 0, 255},
                                                              {255, 0, 0},
                                                              {0, 0, 255},
                                                              {0, 0, 0}}};
    auto created = kestrovane::media::PixelBuffer::create(kestrovane::media::PixelFormat::NV12,
                                                          kFrameW, kFrameH);
    if (!created) std::abort();
    kestrovane::media::PixelBuffer frame = std::move(*created);
    // The tag has to match the BT.709 weights used below, since the pixels are encoded by hand
    // here.
    frame.set_attachments(kestrovane::media::Attachments::bt709());
    auto colour = [](std::uint32_t x, std::uint32_t y) -> std::array<double, 3> {
        if (y < kFrameH * 2 / 3) {
            // Multiplying before dividing gives eight bars of 240 pixels: x = 239 gives 1912 /
            // 1920 = 0, x = 240 gives 1 and x = 1919 gives 7, the last valid index.
            const auto& c = kBars[x * kBars.size() / kFrameW];
            return {double(c[0]), double(c[1]), double(c[2])};
        }
        const double v = 255.0 * x / (kFrameW - 1);
        return {v, v, v};
    };
    for (std::uint32_t y = 0; y < kFrameH; ++y) {
        // Rows are stepped by the buffer's own stride, which may be larger than the width.
        std::uint8_t* row = frame.plane_data(0) + y * frame.bytes_per_row(0);
        for (std::uint32_t x = 0; x < kFrameW; ++x) {
            const auto [r, g, b] = colour(x, y);
            // The weights add up to 1, so luma spans the full 0 to 255: white stays 255 and yellow
            // becomes 237.
            row[x] = clamp_byte(0.2126 * r + 0.7152 * g + 0.0722 * b);
        }
    }
    for (std::uint32_t y = 0; y < kFrameH / 2; ++y) {
        std::uint8_t* row = frame.plane_data(1) + y * frame.bytes_per_row(1);
        for (std::uint32_t x = 0; x < kFrameW / 2; ++x) {
            // Each chroma pair takes the top left pixel of its 2 × 2 block instead of an average.
            // Bar edges fall on multiples of 240 and the ramp starts at row 720, all even, so no
            // block straddles two colours.
            const auto [r, g, b] = colour(x * 2, y * 2);
            const double luma = 0.2126 * r + 0.7152 * g + 0.0722 * b;
            // Cb comes before Cr, as NV12 stores them. The divisors are 2 × (1 − 0.0722) and 2 ×
            // (1 − 0.2126), which bring each difference to ±127.5 around 128; greys land on
            // exactly 128.
            row[2 * x] = clamp_byte((b - luma) / 1.8556 + 128.0);
            row[2 * x + 1] = clamp_byte((r - luma) / 1.5748 + 128.0);
        }
    }
    return frame;
}

void BM_PreviewPath_1080p_800x450(benchmark::State& state) {
    const kestrovane::media::PixelBuffer frame = pattern_frame();
    kestrovane::preview::Picture picture;
    QImage target(kBoxW, kBoxH, QImage::Format_RGB32);
    target.fill(0);
    double total_ms = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!picture.update(frame, QSize(kBoxW, kBoxH), 1.0)) {
            state.SkipWithError("conversion refused the frame");
            return;
        }
        {
            // The inner block ends the painter before the target is read and the clock stops, so
            // finishing the paint counts towards the frame.
            QPainter painter(&target);
            painter.drawImage(QPoint(0, 0), picture.image());
        }
        benchmark::DoNotOptimize(target.constBits());
        total_ms +=
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
    }
    // Mean of the hand-timed frames, directly comparable with the 2 ms target; the check avoids
    // dividing by zero.
    state.counters["ms_per_frame"] =
        state.iterations() > 0 ? total_ms / static_cast<double>(state.iterations()) : 0.0;
}
BENCHMARK(BM_PreviewPath_1080p_800x450)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // The painter needs a GUI application; no display is needed for painting into an image.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Qt picks its platform plugin in this constructor, so the variable must be set before it. Qt
    // also removes the arguments it recognises from argc and argv, leaving the rest for the
    // benchmark library.
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
