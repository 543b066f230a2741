/*
 * Turns pictures into text boxes and line images into class scores, using two ONNX models.
 * det_tensor makes a normalised planar tensor from four-byte pixels, TextDetector::run gives back
 * a probability map for it, and boxes groups such a map into widened rectangles. TextReader::run
 * takes finished line tensors and returns one block of scores per line. Both classes are made by
 * load, which builds a session for the given sizes, stores them and ends with a run on zeros; run
 * then checks its input against those stored sizes.
 */
#include <algorithm>
#include <array>
#include <system_error>
#include <thread>
#include <utility>

#include "kestrovane/core/log.hpp"
#include "kestrovane/core/thread.hpp"
#include "kestrovane/detect/text.hpp"

namespace kestrovane::detect::text {

namespace {

constexpr const char* kTarget = "kestrovane_detect::text";
constexpr const char* kDetFile = "ocr-det.onnx";
constexpr const char* kRecFile = "ocr-rec.onnx";

// Per plane (blue, green, red): source byte, mean and standard deviation.
constexpr std::array<int, 3> kSourceByte = {2, 1, 0};
constexpr std::array<float, 3> kMean = {0.485f, 0.456f, 0.406f};
constexpr std::array<float, 3> kStd = {0.229f, 0.224f, 0.225f};

// Every result for a byte is worked out once, so a pixel costs three lookups. In plane 0, byte 0
// gives (0 − 0.485) / 0.229 ≈ −2.118 and byte 255 gives ≈ 2.249.
struct Tables {
    std::array<std::array<float, 256>, 3> plane{};
    Tables() {
        for (std::size_t p = 0; p < 3; ++p) {
            for (std::size_t v = 0; v < 256; ++v) {
                plane[p][v] = (static_cast<float>(v) / 255.0f - kMean[p]) / kStd[p];
            }
        }
    }
};

const Tables& tables() {
    static const Tables t;
    return t;
}

// At most four, and no more than the processors this process may use: pinned to two cores, four
// converters would only take turns.
std::size_t worker_count() { return std::min<std::size_t>(core::usable_processors(), 4); }

}  // namespace

// Writes three planes one after the other, not interleaved pixels; the fourth byte of a pixel is
// not read. In a picture 4 wide, the pixel at (1, 2) has index 2 × 4 + 1 = 9 and lands at 9, plane
// + 9 and 2 × plane + 9.
std::vector<float> det_tensor(std::span<const std::uint8_t> picture, std::uint32_t width,
                              std::uint32_t height) {
    const std::size_t plane = std::size_t{width} * height;
    std::vector<float> out(3 * plane, 0.0f);
    // A short picture fills only the pixels it has. The rest stays 0.0, which after normalising
    // stands for the mean colour, not black.
    const std::size_t count = std::min(plane, picture.size() / 4);
    if (count == 0) return out;
    const Tables& t = tables();
    float* const b = out.data();
    float* const g = b + plane;
    float* const r = g + plane;
    const std::uint8_t* const px = picture.data();
    const auto convert = [&](std::size_t from, std::size_t to) {
        const auto& t0 = t.plane[0];
        const auto& t1 = t.plane[1];
        const auto& t2 = t.plane[2];
        for (std::size_t i = from; i < to; ++i) {
            const std::uint8_t* p = px + 4 * i;
            b[i] = t0[p[kSourceByte[0]]];
            g[i] = t1[p[kSourceByte[1]]];
            r[i] = t2[p[kSourceByte[2]]];
        }
    };
    const std::size_t workers = worker_count();
    // Rounded up, so no more runs than workers are needed: 10 pixels and 4 workers give runs of 3,
    // 3, 3 and 1. The runs do not overlap, so the threads write without a lock.
    const std::size_t run = std::max<std::size_t>(1, (plane + workers - 1) / workers);
    std::vector<std::thread> threads;
    threads.reserve(workers);
    for (std::size_t from = 0; from < count; from += run) {
        try {
            threads.emplace_back(convert, from, std::min(count, from + run));
        } catch (const std::system_error&) {
            // No thread to be had: this run is converted here rather than lost.
            convert(from, std::min(count, from + run));
        }
    }
    // The threads still use out, the picture and the lambda's references, so they must end before
    // the function returns.
    for (std::thread& th : threads) th.join();
    return out;
}

// Flood-fills each group of pixels above bin_threshold, joined by edges and not by corners, and
// keeps it when the mean of its own pixels reaches box_threshold. Boxes are in map pixels, ordered
// by the first pixel a row-by-row scan meets, and may reach past the map because widening does not
// clamp.
std::vector<Box> boxes(std::span<const float> map, std::uint32_t width, std::uint32_t height,
                       float bin_threshold, float box_threshold) {
    std::vector<Box> out;
    const std::size_t w = width;
    const std::size_t h = height;
    const std::size_t n = w * h;
    if (n == 0 || map.size() < n) return out;
    std::vector<std::uint32_t> component(n, 0);
    std::vector<std::uint32_t> stack;
    std::uint32_t next = 0;
    for (std::size_t start = 0; start < n; ++start) {
        // The negated comparison skips NaN as well.
        if (component[start] != 0 || !(map[start] > bin_threshold)) continue;
        const std::uint32_t id = ++next;
        // Marked when pushed, not when popped: otherwise several neighbours could push the same
        // pixel and it would be summed more than once.
        component[start] = id;
        stack.push_back(static_cast<std::uint32_t>(start));
        float sum = 0.0f;
        std::size_t count = 0;
        std::size_t min_x = w, min_y = h, max_x = 0, max_y = 0;
        const auto visit = [&](std::size_t i) {
            if (component[i] == 0 && map[i] > bin_threshold) {
                component[i] = id;
                stack.push_back(static_cast<std::uint32_t>(i));
            }
        };
        while (!stack.empty()) {
            const std::size_t i = stack.back();
            stack.pop_back();
            sum += map[i];
            ++count;
            const std::size_t x = i % w;
            const std::size_t y = i / w;
            min_x = std::min(min_x, x);
            max_x = std::max(max_x, x);
            min_y = std::min(min_y, y);
            max_y = std::max(max_y, y);
            // Without the x checks, a step left from a row's first pixel would land on the last
            // pixel of the row above and join groups on opposite sides.
            if (x > 0) visit(i - 1);
            if (x + 1 < w) visit(i + 1);
            if (y > 0) visit(i - w);
            if (y + 1 < h) visit(i + w);
        }
        const float mean = sum / static_cast<float>(count);
        const auto bw = static_cast<float>(max_x - min_x + 1);
        const auto bh = static_cast<float>(max_y - min_y + 1);
        if (std::min(bw, bh) < 2.0f || !(mean >= box_threshold)) continue;
        // Widens by 1.5 × area / perimeter. A group 20 wide and 10 high at (30, 40) gets d = 200 ×
        // 1.5 / 60 = 5 and the box (25, 35) to (55, 55). The maxima are inclusive, hence the + 1
        // on the far edges.
        const float d = bw * bh * 1.5f / (2.0f * (bw + bh));
        out.push_back({static_cast<float>(min_x) - d, static_cast<float>(min_y) - d,
                       static_cast<float>(max_x) + 1.0f + d, static_cast<float>(max_y) + 1.0f + d});
    }
    return out;
}

// ---------------------------------------------------------------------------------------------

Result<TextDetector> TextDetector::load(std::uint32_t width, std::uint32_t height) {
    const auto path = find_model(kDetFile);
    if (!path) return core::fail(missing_file_error(kDetFile));
    // Batch, height and width are all fixed, so another picture size needs another load.
    const DimOverride overrides[] = {
        {kDim0, 1, kShippedDim0}, {kDim1, height, kShippedDim1}, {kDim2, width, kShippedDim2}};
    TextDetector detector;
    detector.session_ = KV_TRY(build_session(*path, overrides));
    detector.input_ = KV_TRY(first_input(detector.session_));
    // Set before the run on zeros below, which checks its tensor against them. That run's result
    // is dropped, so its failure does not fail the load.
    detector.width_ = width;
    detector.height_ = height;
    KV_INFO(kTarget, "Text-Erkennung geladen: {} ({}×{})", path->string(), width, height);
    (void)detector.run(std::vector<float>(std::size_t{3} * width * height, 0.0f));
    return detector;
}

Result<DetectorOutput> TextDetector::run(std::span<const float> tensor) {
    if (tensor.size() != std::size_t{3} * width_ * height_)
        return core::fail("falsche Eingabegröße");
    const core::Instant start = core::Clock::now();
    const std::int64_t shape[] = {1, 3, static_cast<std::int64_t>(height_),
                                  static_cast<std::int64_t>(width_)};
    const Tensor input = KV_TRY(float_tensor(tensor, shape));
    const FloatOutput output = KV_TRY(session_.run(input_, input));
    DetectorOutput out;
    out.probabilities.assign(output.data.begin(), output.data.end());
    const core::Instant end = core::Clock::now();
    out.elapsed = end > start ? end - start : core::Duration::zero();
    return out;
}

// ---------------------------------------------------------------------------------------------

Result<TextReader> TextReader::load(std::size_t batch, std::uint32_t width, bool full_batch) {
    const auto path = find_model(kRecFile);
    if (!path) return core::fail(missing_file_error(kRecFile));
    auto charset = std::make_shared<const spot::Charset>(spot::Charset::create(rec_dict()));
    TextReader reader;
    // The CPU provider runs any batch size as it comes, so the batch stays free there and a run
    // costs what its real lines cost; padding to the full batch is only for a compiled graph,
    // which needs every shape fixed. Which provider takes the model is known once it is built.
    const DimOverride free_batch[] = {{kDim1, width, kShippedDim1}};
    reader.session_ = KV_TRY(build_session(*path, free_batch));
    if (full_batch || reader.session_.provider() != Provider::Cpu) {
        const DimOverride fixed[] = {{kDim0, static_cast<std::int64_t>(batch), kShippedDim0},
                                     {kDim1, width, kShippedDim1}};
        reader.session_ = KV_TRY(build_session(*path, fixed));
    }
    // Asked of the session that is kept, since the first one may have been replaced; the input is
    // looked up after that for the same reason.
    reader.padded_batch_ = full_batch || reader.session_.provider() != Provider::Cpu;
    reader.input_ = KV_TRY(first_input(reader.session_));
    reader.charset_ = std::move(charset);
    reader.batch_ = batch;
    reader.width_ = width;
    KV_INFO(kTarget, "Text-Lesemodell geladen: {} ({}×{}, {} Zeichen)", path->string(), batch,
            width, reader.charset_->class_count());
    (void)reader.run(std::vector<float>(batch * 3 * kLineHeight * width, 0.0f));
    return reader;
}

Result<ReaderOutput> TextReader::run(std::span<const float> lines) {
    const std::size_t line_values = 3 * kLineHeight * width_;
    const std::size_t k = line_values == 0 ? 0 : lines.size() / line_values;
    // Only whole lines count: with batch_ at 4, four and a half lines pass and the half is cut
    // below, while five are refused.
    if (k > batch_) return core::fail("zu viele Zeilen");
    ReaderOutput out;
    // A run with the batch left free reads exactly the whole lines given (a stray partial line is
    // cut off); with nothing to read there is no run.
    const std::size_t run_lines = padded_batch_ ? batch_ : k;
    if (run_lines == 0) return out;
    const std::size_t run_values = run_lines * line_values;
    std::span<const float> batch = lines.first(std::min(lines.size(), run_values));
    if (batch.size() != run_values) {
        // Only a short batch (or one with a stray partial line) is copied: into a buffer kept
        // across runs, padded with zero lines or cut to the batch.
        padded_.resize(run_values);
        std::copy_n(batch.begin(), batch.size(), padded_.begin());
        // The buffer may still hold lines of an earlier run, and resize clears only newly added
        // values, so the tail has to be zeroed.
        std::fill(padded_.begin() + static_cast<std::ptrdiff_t>(batch.size()), padded_.end(), 0.0f);
        batch = padded_;
    }
    const core::Instant start = core::Clock::now();
    const std::int64_t shape[] = {static_cast<std::int64_t>(run_lines), 3,
                                  static_cast<std::int64_t>(kLineHeight),
                                  static_cast<std::int64_t>(width_)};
    const Tensor input = KV_TRY(float_tensor(batch, shape));
    const FloatOutput output = KV_TRY(session_.run(input_, input));
    // The last dimension is taken as the number of classes. If it differed from the charset's,
    // class indices would point at the wrong characters.
    const std::int64_t model_classes = output.shape.empty() ? 0 : output.shape.back();
    const auto charset_classes = static_cast<std::int64_t>(charset_->class_count());
    if (model_classes != charset_classes) {
        return core::fail("Wörterbuch passt nicht zum Modell (" + std::to_string(model_classes) +
                          " ≠ " + std::to_string(charset_classes) + ")");
    }
    if (output.data.size() < run_lines)
        return core::fail("Modell-Ausgabe zu klein für " + std::to_string(run_lines) + " Zeilen");
    // Divided by the lines run, not by k: a padded batch of 4 with 16000 output values has 4000
    // per line, and a single real line gets just the first 4000.
    const std::size_t chunk = output.data.size() / run_lines;
    out.lines.reserve(k);
    for (std::size_t i = 0; i < k; ++i) {
        const auto first = output.data.begin() + static_cast<std::ptrdiff_t>(i * chunk);
        out.lines.emplace_back(first, first + static_cast<std::ptrdiff_t>(chunk));
    }
    const core::Instant end = core::Clock::now();
    out.elapsed = end > start ? end - start : core::Duration::zero();
    return out;
}

}  // namespace kestrovane::detect::text
