// The imported scene model on ordinary screens: text on white, windows on a desktop, a dark code
// editor, the test pattern and a landscape. Every crop the scene check could cut from them, at its
// three scales, must stay clearly below the score at which a crop counts as backing a neighbour.
// The crops are made by the real compositor from a staged 1920 × 1080 frame, as on the road.

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "helpers.hpp"
#include "kestrovane/detect/classifier.hpp"
#include "kestrovane/media/capture/pattern.hpp"
#include "kestrovane/media/compositor/compositor.hpp"
#include "kestrovane/media/pixel_buffer.hpp"

namespace kestrovane::detect {
namespace {

// Each screen is painted on the CPU into a Canvas, copied into a pixel buffer and ingested by the
// compositor; FrameInputs then turns squares of that staged frame into classifier input, batch by
// batch. Only the largest probability of a screen survives, and it must stay under
// kConfirmThreshold. The drawing functions depend on nothing but the font face and constants, so
// the same pixels are scored on each run. The fixture builds the classifier, compositor, inputs
// and font before the screens are drawn, and one set serves them all.
constexpr std::uint32_t kW = 1920, kH = 1080;
// The scene check hides no crop scoring below this, however its neighbours score, so a screen
// whose crops all stay below it is never covered by the scene check.
constexpr float kConfirmThreshold = 0.8f;

// Colours are written in red, green, blue order throughout; Canvas::put alone swaps them into the
// BGRA byte order of the screen.
struct Rgb {
    std::uint8_t r, g, b;
};

// A BGRA screen with the few drawing operations the screens need.
class Canvas {
public:
    // Every byte starts at 255, which makes an opaque white screen; text_on_white relies on this
    // and paints no background of its own.
    Canvas() : px_(std::size_t{4} * kW * kH, 255) {}

    // Pixels off the screen are dropped, so callers may draw shapes and text that run over an
    // edge. The check has to come before the index is computed, because a negative coordinate cast
    // to size_t would become a huge offset.
    void put(int x, int y, Rgb c, float alpha = 1.0f) {
        if (x < 0 || y < 0 || x >= static_cast<int>(kW) || y >= static_cast<int>(kH)) return;
        std::uint8_t* p =
            &px_[(static_cast<std::size_t>(y) * kW + static_cast<std::size_t>(x)) * 4];
        // Linear blend from the old value to the new one, rounded. Dark text of 20 on white 255
        // with a glyph coverage of 128 (alpha 0.502) gives 255 - 235 × 0.502, which is 137.
        const auto mix = [alpha](std::uint8_t under, std::uint8_t over) {
            return static_cast<std::uint8_t>(std::lround(under + (over - under) * alpha));
        };
        p[0] = mix(p[0], c.b);
        p[1] = mix(p[1], c.g);
        p[2] = mix(p[2], c.r);
        p[3] = 255;
    }

    void rect(int x, int y, int w, int h, Rgb c) {
        for (int yy = y; yy < y + h; ++yy)
            for (int xx = x; xx < x + w; ++xx) put(xx, yy, c);
    }

    // One line of text with its baseline at y; returns the pen position after it.
    int text(FT_Face face, const std::string& s, int x, int y, int size, Rgb c) {
        // The size is state of the shared face, so it is set on every call; width 0 tells FreeType
        // to use the height for both.
        FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(size));
        for (char ch : s) {
            // Each byte is taken as one character code, so strings should stay ASCII. The cast
            // keeps a byte above 127 from turning negative. A glyph that fails to load is skipped
            // and leaves the pen where it was.
            if (FT_Load_Char(face, static_cast<unsigned char>(ch), FT_LOAD_RENDER) != 0) continue;
            const FT_GlyphSlot g = face->glyph;
            for (unsigned row = 0; row < g->bitmap.rows; ++row)
                for (unsigned col = 0; col < g->bitmap.width; ++col) {
                    // Rows are pitch bytes apart, which may be more than the glyph's width. A byte
                    // is the coverage of one pixel, from 0 to 255.
                    const std::uint8_t cover =
                        g->bitmap.buffer[row * static_cast<unsigned>(g->bitmap.pitch) + col];
                    if (cover == 0) continue;
                    // bitmap_top counts upwards from the baseline while screen rows count
                    // downwards, hence the subtraction.
                    put(x + g->bitmap_left + static_cast<int>(col),
                        y - g->bitmap_top + static_cast<int>(row), c,
                        static_cast<float>(cover) / 255.0f);
                }
            // The advance is in 26.6 fixed point, so shifting by 6 gives whole pixels: 640 becomes
            // 10.
            x += static_cast<int>(g->advance.x >> 6);
        }
        return x;
    }

    [[nodiscard]] std::uint8_t* data() { return px_.data(); }

private:
    std::vector<std::uint8_t> px_;
};

// FreeType library and face, released in reverse order.
class Font {
public:
    // A failed expectation does not stop the constructor; face_ then stays null, and SetUp ends
    // the test on that.
    Font() {
        EXPECT_EQ(FT_Init_FreeType(&lib_), 0);
        EXPECT_EQ(FT_New_Face(lib_, KESTROVANE_TEST_FONT, 0, &face_), 0) << KESTROVANE_TEST_FONT;
    }
    ~Font() {
        if (face_ != nullptr) FT_Done_Face(face_);
        if (lib_ != nullptr) FT_Done_FreeType(lib_);
    }
    // A copy would release the same library and face a second time.
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    [[nodiscard]] FT_Face face() const { return face_; }

private:
    FT_Library lib_ = nullptr;
    FT_Face face_ = nullptr;
};

// The windows screen picks lines with i % 5, so the divisor must follow if lines are added or
// removed.
const char* const kProse[] = {
    "The quarterly report covers the figures of all regional offices and their budgets.",
    "Please send your comments on the draft before Friday so that we can merge them.",
    "Meeting notes: the build takes longer on the release branch; caching will help.",
    "1. Open the settings  2. Choose the camera  3. Start the stream and check the preview",
    "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor.",
};

Canvas text_on_white(FT_Face face) {
    Canvas c;
    int y = 90;
    c.text(face, "Project status, week 42", 120, y, 56, {20, 20, 20});
    for (int size : {32, 24, 18, 14}) {
        for (const char* line : kProse) {
            // Line spacing is one and a half times the size plus 4: 52 pixels at size 32, 25 at
            // size 14. With the present sizes and lines the last baseline is at 904, well above
            // the limit checked next.
            y += size * 3 / 2 + 4;
            if (y > static_cast<int>(kH) - 20) return c;
            c.text(face, line, 120, y, size, {30, 30, 30});
        }
        y += size;
    }
    return c;
}

Canvas windows(FT_Face face) {
    Canvas c;
    c.rect(0, 0, kW, kH, {40, 110, 140});      // desktop
    c.rect(0, kH - 44, kW, 44, {32, 32, 36});  // task bar
    struct Window {
        int x, y, w, h;
        Rgb title;
    };
    // Windows are painted in list order, so a later one covers what it overlaps. Text is cut only
    // at the screen's edge, not at its window's.
    for (const Window& w :
         {Window{80, 60, 900, 620, {60, 60, 70}}, Window{700, 240, 1000, 700, {45, 90, 160}},
          Window{1300, 80, 560, 380, {90, 90, 90}}}) {
        c.rect(w.x - 1, w.y - 1, w.w + 2, w.h + 2, {10, 10, 10});
        c.rect(w.x, w.y, w.w, w.h, {245, 245, 245});
        c.rect(w.x, w.y, w.w, 36, w.title);
        c.text(face, "Document - Editor", w.x + 12, w.y + 25, 18, {240, 240, 240});
        for (int b = 0; b < 3; ++b)
            c.rect(w.x + w.w - 36 * (b + 1), w.y + 8, 24, 20, {200, 80, 70});
        c.rect(w.x + 16, w.y + 52, 180, w.h - 68, {225, 228, 232});  // side bar
        // Rows stop before the window's bottom: a height of 620 gives i up to 14, whose baseline
        // lies 584 below the window's top. The button comes after the rows so that it covers any
        // text beneath it.
        for (int i = 0; i * 36 + 110 < w.h; ++i) {
            c.text(face, kProse[i % 5], w.x + 212, w.y + 80 + i * 36, 16, {25, 25, 25});
            c.text(face, "Item " + std::to_string(i + 1), w.x + 28, w.y + 80 + i * 36, 16,
                   {60, 60, 60});
        }
        c.rect(w.x + w.w - 140, w.y + w.h - 50, 120, 34, {50, 120, 200});  // a button
        c.text(face, "OK", w.x + w.w - 95, w.y + w.h - 26, 18, {255, 255, 255});
    }
    return c;
}

Canvas dark_editor(FT_Face face) {
    Canvas c;
    c.rect(0, 0, kW, kH, {30, 31, 36});
    c.rect(0, 0, 56, kH, {24, 25, 29});
    const Rgb colours[] = {
        {198, 120, 221}, {97, 175, 239}, {152, 195, 121}, {229, 192, 123}, {171, 178, 191}};
    const char* const code[] = {"for (const auto& frame : frames) {",
                                "    auto result = classifier.run(crops);",
                                "    if (!result) return fail(result.error());",
                                "    scores.insert(scores.end(), result->begin(), result->end());",
                                "}",
                                "// the next pass starts after as long a pause"};
    // Forty lines fit, the last with its baseline at 1054. Code cycles by 6, colours by 5 and
    // indents by 3, so a line repeats exactly only after 30.
    for (int i = 0; i * 26 + 40 < static_cast<int>(kH); ++i) {
        c.text(face, std::to_string(i + 1), 12, 40 + i * 26, 15, {90, 95, 105});
        c.text(face, code[i % 6], 80 + (i % 3) * 32, 40 + i * 26, 17, colours[i % 5]);
    }
    return c;
}

Canvas test_pattern(float t) {
    Canvas c;
    std::vector<std::uint8_t> row;
    // The pattern is written straight into the canvas bytes, past put and its bounds check; the
    // second argument is the length of a row in bytes, 4 × 1920 = 7680.
    media::draw_test_pattern(c.data(), std::size_t{4} * kW, kW, kH, t, row);
    return c;
}

// Sky, two ranges of hills and a sun; with `grain`, the hills carry camera-like noise,
// independent in each channel.
Canvas landscape(bool grain) {
    Canvas c;
    std::uint32_t seed = 12345;
    // A linear congruential generator with a fixed seed; the unsigned product wraps by definition.
    // The top 24 bits fit a float exactly and give a value from -0.5 up to but not including 0.5,
    // so 40 * noise() shifts a channel by at most 20. The calls inside a braced list run left to
    // right, which keeps the sequence the same everywhere.
    const auto noise = [&seed, grain] {
        seed = seed * 1664525u + 1013904223u;
        return grain ? static_cast<float>(seed >> 8) / 16777216.0f - 0.5f : 0.0f;
    };
    const auto clamp8 = [](float v) {
        return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
    };
    for (int y = 0; y < static_cast<int>(kH); ++y) {
        const float fy = static_cast<float>(y) / kH;
        for (int x = 0; x < static_cast<int>(kW); ++x) {
            const float fx = static_cast<float>(x) / kW;
            const float far_hill = 0.55f + 0.08f * std::sin(fx * 7.0f + 1.0f);
            const float near_hill = 0.7f + 0.1f * std::sin(fx * 4.0f + 2.5f);
            Rgb p;
            // fy grows downwards, so being larger than a hill's line means lying below its ridge.
            // The near range is tested first and therefore hides the far one where they cross.
            if (fy > near_hill) {
                p = {clamp8(50 + 40 * noise()), clamp8(130 + 40 * (1 - fy) + 40 * noise()),
                     clamp8(40 + 20 * noise())};
            } else if (fy > far_hill) {
                p = {clamp8(80 + 25 * noise()), clamp8(150 + 25 * noise()),
                     clamp8(90 + 25 * noise())};
            } else {
                const float dx = fx - 0.8f, dy = fy - 0.15f;
                // The factor 3.16 is about (16/9)², which makes up for fx and fy being fractions
                // of different lengths, so the sun is round: its radius is about 68 pixels both
                // ways.
                const bool sun = dx * dx * 3.16f + dy * dy < 0.004f;
                p = sun ? Rgb{255, 240, 190}
                        : Rgb{clamp8(90 + 120 * fy), clamp8(150 + 80 * fy), clamp8(235 - 10 * fy)};
            }
            c.put(x, y, p);
        }
    }
    return c;
}

// The squares of one side covering the frame, neighbours overlapping by at least half a side and
// the outer ones touching the edges.
void grid(float side, std::vector<std::array<float, 3>>& out) {
    // Counts the positions needed when neighbours lie at most half a side apart. For side 540
    // across 1920: 1380 / 270 = 5.1, rounded up to 6, plus 1 gives 7 positions, 230 pixels apart.
    const auto steps = [side](float length) {
        return static_cast<int>(std::ceil((length - side) / (side / 2))) + 1;
    };
    const int nx = steps(kW), ny = steps(kH);
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            // A single position sits at 0; without this case the division would be by zero, as
            // happens down the frame for side 1080, where ny is 1.
            const float x = nx == 1 ? 0 : (kW - side) * static_cast<float>(i) / (nx - 1);
            const float y = ny == 1 ? 0 : (kH - side) * static_cast<float>(j) / (ny - 1);
            out.push_back({x, y, side});
        }
}

// Largest class-1 probability over every crop of the frame at the three scales.
float largest_score(Classifier& classifier, media::Compositor& compositor,
                    media::FrameInputs& inputs, Canvas& canvas) {
    auto buffer = media::PixelBuffer::create(media::PixelFormat::BGRA, kW, kH);
    // The message after the expectation is evaluated only when it fails, so error() is not asked
    // of a good result. Every failure here returns 1.0, which is above the threshold, so a screen
    // that could not be scored never passes.
    EXPECT_TRUE(buffer.has_value()) << buffer.error().full_text();
    if (!buffer) return 1.0f;
    // Copied row by row because the buffer's rows may be longer than the canvas's tightly packed
    // ones.
    for (std::uint32_t y = 0; y < kH; ++y)
        std::copy_n(canvas.data() + std::size_t{4} * kW * y, std::size_t{4} * kW,
                    buffer->plane_data(0) + buffer->bytes_per_row(0) * y);
    auto staged = compositor.ingest(*buffer, kW, kH);
    EXPECT_TRUE(staged.has_value()) << staged.error().full_text();
    if (!staged) return 1.0f;

    std::vector<std::array<float, 3>> crops;
    // The three sides give 3 × 1, 7 × 3 and 10 × 5 squares, 74 in all.
    for (float side : {1080.0f, 540.0f, 360.0f}) grid(side, crops);
    float largest = 0.0f;
    for (std::size_t first = 0; first < crops.size(); first += classifier.batch()) {
        // The last batch may be short: with batches of five, 74 crops make 14 full ones and one of
        // 4.
        const std::size_t n = std::min(classifier.batch(), crops.size() - first);
        auto values = inputs.classify_input(staged->first, std::span(crops).subspan(first, n),
                                            static_cast<std::uint32_t>(kCropSide));
        EXPECT_TRUE(values.has_value()) << values.error().full_text();
        if (!values) return 1.0f;
        auto run = classifier.run(*values);
        EXPECT_TRUE(run.has_value()) << run.error().full_text();
        if (!run) return 1.0f;
        for (float p : run->probabilities) largest = std::max(largest, p);
    }
    return largest;
}

class SceneModel : public ::testing::Test {
protected:
    // A fatal failure or a skip in here keeps the test body from running, so the body may use the
    // optionals without checking them.
    void SetUp() override {
        const auto model = testing::real_models() / kSceneFallbackModelFile;
        ASSERT_TRUE(std::filesystem::is_regular_file(model))
            << model << " is missing: run scripts/setup.sh (or scripts/import-scene-model " << model
            << ")";
        // Such a model would be loaded in place of the fallback, and the scores would then say
        // nothing about the file under test.
        if (find_model(kSceneModelFile))
            GTEST_SKIP() << "a " << kSceneModelFile << " is installed and wins";

        // The capture must exist before the load. The loader picks the file itself, so its log
        // line is what proves that this model was taken, with a batch of 5; the path is made
        // canonical to match the one logged.
        testing::LogCapture log;
        auto classifier = Classifier::load(5);
        ASSERT_TRUE(classifier.has_value()) << classifier.error().full_text();
        ASSERT_TRUE(log.has(
            "info", "kestrovane_detect",
            "Szenen-Modell geladen: " + std::filesystem::canonical(model).string() + " (5×224)"))
            << log.text();
        classifier_ = std::move(*classifier);
        auto compositor = media::Compositor::create();
        ASSERT_TRUE(compositor.has_value()) << compositor.error().full_text();
        compositor_ = std::move(*compositor);
        // Taken from the member after the move, not from the local compositor, which has been
        // moved from by then.
        inputs_.emplace(compositor_->inputs());
        ASSERT_NE(font_.face(), nullptr);
    }

    void expect_below_threshold(const char* name, Canvas canvas) {
        const float largest = largest_score(*classifier_, *compositor_, *inputs_, canvas);
        // Printed for passing screens too, so that a shrinking margin shows before the limit is
        // reached.
        std::printf("%-22s largest class-1 probability %.4f\n", name, largest);
        EXPECT_LT(largest, kConfirmThreshold) << name;
    }

    // Members are destroyed in reverse order, so the inputs go before the compositor they came
    // from; keep them declared after it.
    std::optional<Classifier> classifier_;
    std::optional<media::Compositor> compositor_;
    std::optional<media::FrameInputs> inputs_;
    Font font_;
};

// Fine grain on green hills, shrunk into the crops, is this model's weak spot: it scores about
// 0.70 (the package's own classifier gives the same), enough to back a neighbour but not to be
// hidden.
TEST_F(SceneModel, OrdinaryScreensAreNeverHidden) {
    // The expectation is not fatal, so one screen over the limit does not keep the others from
    // being measured.
    expect_below_threshold("text on white", text_on_white(font_.face()));
    expect_below_threshold("windows on a desktop", windows(font_.face()));
    expect_below_threshold("dark code editor", dark_editor(font_.face()));
    expect_below_threshold("test pattern", test_pattern(0.0f));
    expect_below_threshold("landscape", landscape(false));
    expect_below_threshold("grainy landscape", landscape(true));
}

}  // namespace
}  // namespace kestrovane::detect
