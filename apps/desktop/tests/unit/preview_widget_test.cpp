/*
 * Paints the preview widget into off-screen images and checks two results: the record the widget
 * keeps of its last paint, and the colours of single pixels. A test puts a frame and rectangles
 * into the shared engine state, builds a Preview with a Look, paints it through the fixture and
 * then reads last_painted() and the image. Frame and rectangles sit behind locks, so some tests
 * hold those locks or write from a second thread while the paint runs. The placeholder texts are
 * checked without a widget, in both languages.
 */
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kestrovane/core/i18n.hpp"
#include "kestrovane/core/language.hpp"
#include "kestrovane/engine/shared.hpp"
#include "preview/preview.hpp"
#include "ui/color.hpp"
#include "unit/preview_frames.hpp"

namespace kestrovane::preview {
namespace {

using testing::near;
using testing::Rgb;
using testing::solid_frame;

// Gives failure messages a readable word in place of a number.
const char* name(Content c) {
    switch (c) {
        case Content::Black:
            return "Black";
        case Content::Picture:
            return "Picture";
        case Content::Off:
            return "Off";
        case Content::Paused:
            return "Paused";
        case Content::Nothing:
            return "Nothing";
    }
    // Reached only by a value outside the cases above. The switch has no default, so a compiler
    // can warn when a new content is not listed.
    return "?";
}

// The palette helper gives real colours only once the UI's colour module is in; until then the
// pixel checks have nothing to compare against.
bool palette_ready() { return ui::color("#A58DFF") == QColor(0xA5, 0x8D, 0xFF); }

Rgb rgb(QRgb px) { return {qRed(px), qGreen(px), qBlue(px)}; }

class PreviewWidget : public ::testing::Test {
protected:
    // The guard returned by frame() lives to the end of the statement, so the lock is held for the
    // store and free again before a paint needs it.
    void store_frame(Rgb colour, std::uint32_t w = 1920, std::uint32_t h = 1080) {
        *shared->frame() = solid_frame(w, h, colour);
    }
    void store_rects(std::vector<core::CensorRect> rects) { *shared->rects() = std::move(rects); }

    // Paints the preview at `size` onto a green canvas, without the window background a
    // parentless widget would get (in the program the preview's parent draws what is behind).
    QImage paint(Preview& preview, QSize size = {800, 450}) {
        preview.resize(size);
        QImage image(size, QImage::Format_ARGB32);
        // A known colour that no stored frame uses, so a pixel the preview did not draw can be
        // recognised. The image has a pixel ratio of 1, which makes widget and image coordinates
        // the same.
        image.fill(QColor(0x40, 0x80, 0x40));
        preview.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    }

    // GoogleTest builds a new fixture for each test, so no frame or rectangle carries over between
    // tests.
    std::shared_ptr<engine::Shared> shared = std::make_shared<engine::Shared>();
};

TEST_F(PreviewWidget, ContentFollowsModeSourceAndFrame) {
    struct Case {
        std::uint8_t mode;
        bool has_source;
        bool bare;
        bool frame;
        Content want;
    };
    // The mode decides first: Off and Paused win over everything else. In live mode a picture
    // needs both a source and a frame. Where one of them is missing, a bare preview is black and a
    // normal one shows the "Nothing" placeholder.
    const Case cases[] = {
        {kModeLive, true, false, true, Content::Picture},
        {kModeLive, true, false, false, Content::Nothing},
        {kModeLive, true, true, false, Content::Black},  // the output window before a frame
        {kModeLive, true, true, true, Content::Picture},
        {kModeLive, false, false, true, Content::Nothing},  // a frame without a source: unshown
        {kModeLive, false, true, true, Content::Black},
        {kModeOff, true, false, true, Content::Off},  // off even with a frame available
        {kModeOff, false, false, false, Content::Off},
        {kModePaused, true, false, true, Content::Paused},
        {kModePaused, true, true, true, Content::Paused},
        {kModePaused, false, false, true, Content::Paused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("mode ") + std::to_string(c.mode) + " source " +
                     std::to_string(c.has_source) + " bare " + std::to_string(c.bare) + " frame " +
                     std::to_string(c.frame));
        // The cases share one engine state, so a frame from the case before has to go first.
        shared->frame()->reset();
        if (c.frame) store_frame({255, 0, 0});
        Preview preview(shared, Look{16.0f / 9.0f, c.mode, false, c.has_source, c.bare});
        const QImage image = paint(preview);
        EXPECT_EQ(preview.last_painted().content, c.want) << name(preview.last_painted().content);
        // The pure choice must agree with the painted result. A frame counts as available only
        // with a source, hence the combined flag.
        EXPECT_EQ(choose_content(preview.look(), c.frame && c.has_source), c.want);
        if (c.want == Content::Picture) {
            EXPECT_TRUE(near(rgb(image.pixel(400, 225)), {255, 0, 0}));
            // At 800×450 a 16:9 box fills the whole widget, so the picture reaches the left edge.
            // The point is at mid-height, clear of rounded corners.
            EXPECT_TRUE(near(rgb(image.pixel(5, 225)), {255, 0, 0}));
        }
    }
}

TEST_F(PreviewWidget, BoxIsFittedAndCentred) {
    Preview preview(shared, Look{16.0f / 9.0f, kModeLive, false, true, false});
    paint(preview, {1000, 400});
    // The height limits here: 400 × 16 / 9 = 711.1 gives a width of 711, and the left edge (1000 -
    // 711) / 2 = 144.5 becomes 144.
    EXPECT_EQ(preview.last_painted().box, QRectF(144, 0, 711, 400));
    paint(preview, {400, 1000});
    // Now the width limits: 400 × 9 / 16 = 225, and the top edge (1000 - 225) / 2 = 387.5 becomes
    // 387.
    EXPECT_EQ(preview.last_painted().box, QRectF(0, 387, 400, 225));
    paint(preview, {1, 1});
    // The height would be 0.56, but the box still comes out one pixel high and not empty.
    EXPECT_EQ(preview.last_painted().box, QRectF(0, 0, 1, 1));
}

TEST_F(PreviewWidget, PictureFillsOnlyTheBox) {
    store_frame({0, 0, 255});
    Preview preview(shared, Look{16.0f / 9.0f, kModeLive, false, true, true});
    const QImage image = paint(preview, {1000, 400});
    EXPECT_TRUE(near(rgb(image.pixel(144, 200)), {0, 0, 255}));
    // The last column of the box: 144 + 711 - 1 = 854.
    EXPECT_TRUE(near(rgb(image.pixel(854, 200)), {0, 0, 255}));
    // Beside the box the canvas shows through: the preview area itself draws nothing.
    EXPECT_TRUE(near(rgb(image.pixel(20, 200)), {0x40, 0x80, 0x40}, 0));
    // No tolerance, since these pixels must be the untouched canvas. Picture pixels get the
    // default one because their colours pass through 8-bit NV12.
    EXPECT_TRUE(near(rgb(image.pixel(980, 200)), {0x40, 0x80, 0x40}, 0));
}

TEST_F(PreviewWidget, OutlinesSitAtTheNormalisedRectangles) {
    store_frame({0, 0, 0});
    store_rects({{0.25f, 0.5f, 0.5f, 0.25f}});
    Preview preview(shared, Look{16.0f / 9.0f, kModeLive, true, true, false});
    const QImage image = paint(preview);
    ASSERT_EQ(preview.last_painted().outlines.size(), 1u);
    // The fractions scale with the box: 0.25 × 800 = 200, 0.5 × 450 = 225, 0.5 × 800 = 400 and
    // 0.25 × 450 = 112.5. The half pixel is kept, not rounded.
    EXPECT_EQ(preview.last_painted().outlines[0], QRectF(200, 225, 400, 112.5));

    if (palette_ready()) {
        const Rgb outline{0xA5, 0x8D, 0xFF};
        // Left and right borders mid-height, top and bottom borders mid-width: 2 px inside.
        for (const auto& [x, y] :
             {std::pair{200, 281}, std::pair{201, 281}, std::pair{599, 281}, std::pair{598, 281},
              std::pair{400, 225}, std::pair{400, 226}, std::pair{400, 336}}) {
            // The border lies inside the rectangle. The right edge is at 600, so columns 598 and
            // 599 are covered. The bottom edge is at 337.5, so row 336 is fully covered while row
            // 337 is only half inside and is left out.
            EXPECT_TRUE(near(rgb(image.pixel(x, y)), outline)) << x << "," << y;
        }
        // Outside and inside the border: the (black) picture.
        for (const auto& [x, y] : {std::pair{198, 281}, std::pair{204, 281}, std::pair{400, 229},
                                   std::pair{400, 223}, std::pair{400, 300}}) {
            // These points keep at least a pixel of distance from the border, so smoothing at its
            // edges cannot reach them.
            EXPECT_TRUE(near(rgb(image.pixel(x, y)), {0, 0, 0})) << x << "," << y;
        }
    }

    // Several rectangles each get one, in list order.
    store_rects({{0, 0, 0.1f, 0.1f}, {0.5f, 0.5f, 0.5f, 0.5f}});
    // The same widget is painted again: it has to read the rectangles anew at each paint.
    paint(preview);
    ASSERT_EQ(preview.last_painted().outlines.size(), 2u);
    EXPECT_EQ(preview.last_painted().outlines[1], QRectF(400, 225, 400, 225));
}

TEST_F(PreviewWidget, NoOutlinesWhenOffHiddenOrTurnedOff) {
    store_frame({0, 0, 0});
    store_rects({{0.25f, 0.5f, 0.5f, 0.25f}});
    struct Case {
        Look look;
        std::size_t want;
    };
    // The detections switch comes first. Paused hides the outlines only while there is a source;
    // without one the same mode still draws them.
    const Case cases[] = {
        {{16.0f / 9.0f, kModeLive, false, true, false}, 0},    // detections not shown
        {{16.0f / 9.0f, kModeOff, true, true, false}, 0},      // off with a source
        {{16.0f / 9.0f, kModePaused, true, true, false}, 0},   // paused with a source
        {{16.0f / 9.0f, kModePaused, true, false, false}, 1},  // no source: still read
        {{16.0f / 9.0f, kModeLive, true, false, false}, 1},
    };
    for (const Case& c : cases) {
        Preview preview(shared, c.look);
        paint(preview);
        EXPECT_EQ(preview.last_painted().outlines.size(), c.want)
            << "mode " << int(c.look.mode) << " source " << c.look.has_source;
    }
}

// Holds the frame and rectangle locks on another thread until released, or until a generous
// deadline passes, which only a paint stuck on one of them lets happen.
class LockHolder {
public:
    // Returns only once the other thread holds both locks, so a paint started afterwards is sure
    // to meet them. release() must then be called once before the holder goes out of scope, as
    // destroying a std::thread that was not joined ends the program.
    explicit LockHolder(engine::Shared& shared)
        : thread_([this, &shared] {
              // Both guards live until the thread function ends. The wait below gives up mutex_
              // alone, not these two.
              auto frame = shared.frame();
              auto rects = shared.rects();
              std::unique_lock lock(mutex_);
              held_ = true;
              changed_.notify_all();
              // The condition is checked again after each wake-up, so a stray one does not end the
              // wait. A false result means ten seconds passed without a release.
              if (!changed_.wait_for(lock, std::chrono::seconds(10), [this] { return release_; }))
                  timed_out_ = true;
          }) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return held_; });
    }
    // True when the holder had to give up on its own.
    bool release() {
        {
            // Locked in a scope of its own: the holder needs mutex_ to return from its wait, so
            // joining with it still locked would never finish.
            std::lock_guard lock(mutex_);
            release_ = true;
        }
        changed_.notify_all();
        // Joining comes before the read of timed_out_, so the holder's last write is complete and
        // visible.
        thread_.join();
        return timed_out_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;     // guarded by mutex_
    bool release_ = false;  // guarded by mutex_
    bool timed_out_ = false;
    // Declared last, so that the mutex, the condition variable and the flags exist before the
    // thread starts using them.
    std::thread thread_;
};

TEST_F(PreviewWidget, OffAndPausedWithASourceNeverTouchTheFrame) {
    store_frame({255, 0, 0});
    store_rects({{0.25f, 0.5f, 0.5f, 0.25f}});
    // The number of references to the stored frame before any paint; a higher one at the end would
    // mean that a paint kept the frame.
    const long uses = (*shared->frame())->use_count();
    for (std::uint8_t mode : {kModeOff, kModePaused}) {
        Preview preview(shared, Look{16.0f / 9.0f, mode, true, true, false});
        // Taken after the Preview is built, so only the paint itself runs against the held locks.
        // If it asked for one, it would block until the holder's deadline, and the test would fail
        // instead of hanging.
        LockHolder holder(*shared);
        paint(preview);
        EXPECT_FALSE(holder.release()) << "the paint waited for a lock in mode " << int(mode);
        EXPECT_EQ(preview.last_painted().content,
                  mode == kModeOff ? Content::Off : Content::Paused);
    }
    EXPECT_EQ((*shared->frame())->use_count(), uses);
}

TEST_F(PreviewWidget, PaintsKeepNoFrameBeyondThePaint) {
    store_frame({255, 0, 0});
    const long uses = (*shared->frame())->use_count();
    Preview preview(shared, Look{16.0f / 9.0f, kModeLive, false, true, false});
    paint(preview);
    // Shows that the frame really was used; otherwise the unchanged count below would prove
    // nothing.
    EXPECT_EQ(preview.last_painted().content, Content::Picture);
    // Checked while the Preview is still alive, so a reference stored in the widget would show up.
    EXPECT_EQ((*shared->frame())->use_count(), uses);
}

TEST_F(PreviewWidget, SetLookTakesEffectAtTheNextPaint) {
    store_frame({0, 255, 0});
    Preview preview(shared, Look{16.0f / 9.0f, kModeOff, false, true, false});
    paint(preview);
    EXPECT_EQ(preview.last_painted().content, Content::Off);
    // Changes the look of an existing widget, which must now show the frame that was there all
    // along.
    preview.set_look(Look{16.0f / 9.0f, kModeLive, false, true, false});
    EXPECT_EQ(preview.look().mode, kModeLive);
    const QImage image = paint(preview);
    EXPECT_EQ(preview.last_painted().content, Content::Picture);
    EXPECT_TRUE(near(rgb(image.pixel(400, 225)), {0, 255, 0}));
}

TEST_F(PreviewWidget, BareBoxWithoutAFrameIsBlack) {
    Preview preview(shared, Look{16.0f / 9.0f, kModeLive, false, true, true});
    const QImage image = paint(preview, {1000, 400});
    EXPECT_EQ(preview.last_painted().content, Content::Black);
    // The box is 144 to 854 wide and 0 to 399 high, so two of the points are its outermost
    // corners. No frame is involved, hence exact black.
    if (palette_ready()) {
        // Square corners too: the bare box has no rounding.
        for (const auto& [x, y] : {std::pair{144, 0}, std::pair{500, 200}, std::pair{854, 399}})
            EXPECT_TRUE(near(rgb(image.pixel(x, y)), {0, 0, 0}, 0)) << x << "," << y;
    }
}

TEST(PreviewTexts, PlaceholdersInEnglishAndGerman) {
    struct Case {
        Content content;
        const char* en_title;
        const char* de_title;
        const char* de_text_start;
    };
    const Case cases[] = {
        {Content::Off, "Preview off", "Vorschau aus", "Die Live-Vorschau ist"},
        {Content::Paused, "Preview paused", "Vorschau pausiert", "Kestrovane ist im Hintergrund"},
        {Content::Nothing, "Nothing to stream yet", "Noch nichts zu streamen", "Wähle links"},
    };
    // The language belongs to the whole process, so it is noted here and set again at the end.
    const core::Language before = core::i18n::current_language();
    for (const Case& c : cases) {
        core::i18n::set_language(core::Language::English);
        EXPECT_EQ(placeholder_texts(c.content).title, c.en_title);
        EXPECT_FALSE(placeholder_texts(c.content).text.empty());
        core::i18n::set_language(core::Language::German);
        EXPECT_EQ(placeholder_texts(c.content).title, c.de_title);
        EXPECT_TRUE(placeholder_texts(c.content).text.starts_with(c.de_text_start));
    }
    core::i18n::set_language(core::Language::English);
    EXPECT_EQ(placeholder_texts(Content::Nothing).text,
              "Pick a display, window or capture card in Sources.");
    // Black and Picture are drawn without a placeholder and therefore have no title.
    EXPECT_TRUE(placeholder_texts(Content::Black).title.empty());
    EXPECT_TRUE(placeholder_texts(Content::Picture).title.empty());
    // Auto is not put back as such: English is set in its place.
    core::i18n::set_language(before == core::Language::Auto ? core::Language::English : before);
}

// The engine replaces the frame and the rectangles on its own thread while the UI paints.
TEST_F(PreviewWidget, PaintsWhileTheEngineWritesShared) {
    // The test keeps its own handles and hands out retained references, so the pixels outlive each
    // replacement in the shared state.
    std::vector<media::PixelBuffer> frames;
    frames.push_back(solid_frame(320, 180, {255, 0, 0}));
    frames.push_back(solid_frame(320, 180, {0, 0, 255}));
    *shared->frame() = frames[0].retain();
    std::atomic<bool> stop{false};
    // Swaps red and blue as fast as it can, with no signal to the painting thread. The second
    // rectangle changes its width with every round and has none in every third.
    std::thread engine([&] {
        for (std::size_t i = 0; !stop.load(); ++i) {
            *shared->frame() = frames[i % 2].retain();
            *shared->rects() = {{0.1f, 0.1f, 0.2f, 0.2f}, {0.5f, 0.5f, 0.1f * float(i % 3), 0.1f}};
            std::this_thread::yield();
        }
    });
    Preview preview(shared, Look{16.0f / 9.0f, kModeLive, true, true, false});
    for (int i = 0; i < 40; ++i) {
        const QImage image = paint(preview, {320, 180});
        ASSERT_EQ(preview.last_painted().content, Content::Picture);
        // At 320×180 the outlines reach at most x = 224 and y = 108, so this point shows the
        // picture alone.
        const Rgb centre = rgb(image.pixel(250, 150));  // clear of both outlines
        // Which colour comes up depends on timing, but it must be one of the two and not a
        // mixture.
        EXPECT_TRUE(near(centre, {255, 0, 0}) || near(centre, {0, 0, 255}));
        // Only an upper bound holds: a paint may run before the first rectangles are stored.
        EXPECT_LE(preview.last_painted().outlines.size(), 2u);
    }
    stop = true;
    // Joined before `frames` goes out of scope, since the thread reads from it until it sees the
    // flag.
    engine.join();
}

}  // namespace
}  // namespace kestrovane::preview
