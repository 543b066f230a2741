// The sources panel on a real main view and engine: rows from a listing the test hands out (the
// view's listing seam), selection through clicks on the rows, the empty-tab texts, the refresh
// icon while a listing runs, and the permission banners with their buttons.
#include <QApplication>
#include <QLabel>
#include <QTest>
#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "kestrovane/core/i18n.hpp"
#include "kestrovane/core/testing/log_capture.hpp"
#include "ui/blocks/labels.hpp"
#include "ui/blocks/pill_button.hpp"
#include "ui/color.hpp"
#include "ui/icon.hpp"
#include "view/main_window_ui.hpp"
#include "view/panels/source_banner.hpp"
#include "view/panels/source_row.hpp"
#include "view/panels/sources_panel.hpp"
#include "view_fixture.hpp"

namespace kestrovane::view::testing {
namespace {

using core::SourceId;
using core::SourceInfo;
using media::CameraAuthorization;
using panels::SourceRow;

// The list the view's listing hands out, from Qt's pool. A held listing waits until released,
// so a test can look at the panel while one runs.
class Listing {
public:
    // Counts the call before it waits, so calls() already shows a listing that is being held. The
    // wait gives up the mutex, which lets the other methods run meanwhile. The list is copied
    // after the wait, so a held listing returns what was set last.
    std::vector<SourceInfo> list() {
        std::unique_lock lock(mutex_);
        ++calls_;
        open_.wait(lock, [&] { return !held_; });
        return list_;
    }
    void set(std::vector<SourceInfo> list) {
        std::lock_guard lock(mutex_);
        list_ = std::move(list);
    }
    // Stops listings that have not yet passed the wait in list(). A test therefore calls this
    // before it starts the listing it wants to hold.
    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    [[nodiscard]] bool held() {
        std::lock_guard lock(mutex_);
        return held_;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        // Notified after the lock is gone, so a woken listing does not run straight into a locked
        // mutex. All waiters are woken because one release frees every held listing.
        open_.notify_all();
    }
    int calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    // guarded by mutex_
    std::mutex mutex_;
    std::condition_variable open_;
    std::vector<SourceInfo> list_;
    bool held_ = false;
    // Listings begun, not listings finished.
    int calls_ = 0;
};

const SourceInfo kDisplay{SourceId::display(0xBADD15), "Built-in Display", "1920 × 1080"};
const SourceInfo kPattern{SourceId::test_pattern(), "Test pattern", "Moving colour bars"};
const SourceInfo kStreamA{SourceId::window(11, "Firefox", "Stream"), "Stream", "Firefox"};
// Differs from kStreamA in the window id alone, so marking by title or application would mark both
// rows.
const SourceInfo kStreamB{SourceId::window(12, "Firefox", "Stream"), "Stream", "Firefox"};
const SourceInfo kCamera{SourceId::camera("usb-3 Cam Link"), "Cam Link", "uvcvideo"};

// Starts from the fixture's pattern settings and replaces the source; passing nothing stores
// settings without a selected source.
core::Settings stored(std::optional<SourceId> source) {
    core::Settings s = pattern_settings();
    s.accepted_terms = 1;
    s.source = std::move(source);
    return s;
}

// Drives a real MainView whose listing and permission answers come from the members below. A test
// changes screen_ or camera_ and then causes a new listing or clicks a grant button, because the
// view shows the last answers it was given. open() has to come first, since view_ is empty until
// then.
class SourcesPanelTest : public ViewTest {
protected:
    // The expected texts are English unless a test switches, and the language belongs to the whole
    // process.
    void SetUp() override { core::i18n::set_language(core::Language::English); }
    void TearDown() override {
        // A listing held by a failed test would keep Qt's pool waiting at exit.
        listing_->release();
        core::i18n::set_language(core::Language::English);
    }

    // Stores the settings, builds and shows the view over `list` (nothing: the real listing),
    // and waits for its first listing unless the listing is held.
    void open(const core::Settings& settings, std::optional<std::vector<SourceInfo>> list) {
        store(settings);
        MainView::Options options;
        if (list) {
            listing_->set(std::move(*list));
            // Holds the shared pointer by value, so a listing still running on a pool thread keeps
            // its Listing alive even after the fixture is gone.
            options.list_sources = [listing = listing_] { return listing->list(); };
        }
        // The callback reads the member at the time of the call, so a test can change the answer
        // after the view is built. The counters show whether the view asked at all.
        options.screen_access = [this] {
            ++screen_asked_;
            return screen_;
        };
        options.camera_authorization = [this] {
            ++camera_asked_;
            return camera_;
        };
        view_ = make_view(std::move(options));
        view_->resize(1500, 860);
        view_->show();
        // A held listing cannot end, so waiting for it here would run into the time limit.
        if (!listing_->held()) settle();
    }
    // Lets a running listing end (unless held) and the layout catch up.
    void settle() {
        // A failed ASSERT leaves only this helper, not the test that called it, so the test goes
        // on to its own checks.
        ASSERT_TRUE(wait_until([&] { return !view_->listing_sources(); }));
        QApplication::processEvents();
    }
    // Waits for the listing that the tab choice starts, so it does not suit a held listing. Tests
    // that look at the panel during a listing call source_tab_chosen() themselves.
    void choose_tab(std::uint8_t tab) {
        view_->source_tab_chosen(tab);
        settle();
    }

    [[nodiscard]] panels::SourcesPanel* panel() const { return view_->ui()->sources_panel(); }
    [[nodiscard]] std::vector<SourceRow*> rows() const { return panel()->shown_rows(); }
    [[nodiscard]] std::vector<bool> marked() const {
        std::vector<bool> out;
        for (auto* row : rows()) out.push_back(row->selected());
        return out;
    }
    // The icon's colour is how the panel shows a running listing: #8B6CFF while one runs, #B3B3B3
    // otherwise.
    [[nodiscard]] QColor refresh_colour() const {
        auto* button = view_->findChild<QWidget*>("refresh-sources");
        return button->findChild<ui::IconView*>()->colour();
    }
    // Sends a real press and release to the widget, then runs the waiting events so that queued
    // effects of the click are done before the test checks them.
    void click(QWidget* widget) {
        ASSERT_NE(widget, nullptr);
        QTest::mouseClick(widget, Qt::LeftButton);
        QApplication::processEvents();
    }
    void click_row(std::size_t n) {
        // The bound is checked on the same copy of the rows that is then indexed.
        const auto shown = rows();
        ASSERT_LT(n, shown.size());
        click(shown[n]);
    }

    // Shared with the view's listing callback, which may still be in use on a pool thread.
    std::shared_ptr<Listing> listing_ = std::make_shared<Listing>();
    bool screen_ = true;
    CameraAuthorization camera_ = CameraAuthorization::Authorized;
    int screen_asked_ = 0;
    int camera_asked_ = 0;
    std::unique_ptr<MainView> view_;  // last: its answers above outlive it
};

TEST_F(SourcesPanelTest, EachTabListsItsKindNumberedFromZeroAndMarksOnlyTheStoredId) {
    open(stored(kStreamB.id),
         std::vector<SourceInfo>{kDisplay, kStreamA, kStreamB, kCamera, kPattern});

    // The stored window decides the first tab; of two alike titled windows only its own row.
    ASSERT_EQ(view_->source_tab(), kTabWindows);
    ASSERT_EQ(rows().size(), 2u);
    EXPECT_EQ(marked(), (std::vector<bool>{false, true}));
    EXPECT_EQ(rows()[0]->objectName(), "source-0");
    EXPECT_EQ(rows()[1]->objectName(), "source-1");
    EXPECT_EQ(rows()[1]->name()->text(), "Stream");
    EXPECT_EQ(rows()[1]->detail()->text(), "Firefox");
    // The selection has to reach the icon square too: white icon on the selected row, grey on the
    // other.
    EXPECT_TRUE(rows()[1]->square()->selected());
    EXPECT_EQ(rows()[1]->square()->icon()->name(), "window");
    EXPECT_EQ(rows()[1]->square()->icon()->colour(), ui::color("#FFFFFF"));
    EXPECT_FALSE(rows()[0]->square()->selected());
    EXPECT_EQ(rows()[0]->square()->icon()->colour(), ui::color("#B3B3B3"));
    EXPECT_TRUE(panel()->empty_text()->isHidden());

    struct Case {
        std::uint8_t tab;
        std::vector<std::string> names;
        std::vector<std::string> icons;
    };
    // Windows come last, so that the loop ends on the tab with the stored source and the marks can
    // be checked once more after it.
    const Case cases[] = {
        {kTabDisplays, {"Built-in Display", "Test pattern"}, {"monitor", "sparkles"}},
        {kTabCameras, {"Cam Link"}, {"camera"}},
        {kTabWindows, {"Stream", "Stream"}, {"window", "window"}},
    };
    for (const auto& c : cases) {
        // Taken before the click, so the check below proves exactly one new listing for each tab
        // choice.
        const int before = listing_->calls();
        choose_tab(c.tab);
        EXPECT_EQ(view_->source_tab(), c.tab);
        EXPECT_EQ(listing_->calls(), before + 1) << "the tab lists again";
        const auto shown = rows();
        ASSERT_EQ(shown.size(), c.names.size()) << int(c.tab);
        for (std::size_t n = 0; n < shown.size(); ++n) {
            EXPECT_EQ(shown[n]->objectName(), QString("source-%1").arg(n));
            EXPECT_EQ(shown[n]->name()->text().toStdString(), c.names[n]);
            EXPECT_EQ(shown[n]->square()->icon()->name(), c.icons[n]);
        }
        // The stored id is a window, so no row of another tab may be marked.
        if (c.tab != kTabWindows) {
            EXPECT_EQ(marked(), std::vector<bool>(shown.size(), false)) << int(c.tab);
        }
        // The tabs are view state: the stored source stays.
        EXPECT_EQ(view_->settings().source, kStreamB.id);
        // Read back from the file as well, which would show a tab click that saved a different
        // source.
        EXPECT_EQ(core::Settings::load().source, kStreamB.id);
    }
    EXPECT_EQ(marked(), (std::vector<bool>{false, true}));
}

TEST_F(SourcesPanelTest, RowClicksSelectSaveAndRestartCaptureAndTheSelectedRowClears) {
    open(stored(kPattern.id), std::vector<SourceInfo>{kDisplay, kPattern});
    // The engine's own state, read directly, so the waits below do not depend on the view's tick
    // to copy it.
    const auto shared = view_->shared();
    // Capture has to be running before the click, or the later check that it stopped would prove
    // nothing.
    ASSERT_TRUE(wait_still([&] { return shared->status()->capturing; }));
    ASSERT_EQ(marked(), (std::vector<bool>{false, true}));

    // The selected row: nothing is selected, nothing captured, the card says so.
    click_row(1);
    EXPECT_FALSE(view_->settings().source.has_value());
    EXPECT_FALSE(core::Settings::load().source.has_value());
    EXPECT_EQ(marked(), (std::vector<bool>{false, false}));
    EXPECT_EQ(view_->ui()->source_name()->text(), "No source");
    // Clearing the source must stop capture without leaving an error, so both are checked on the
    // same status copy.
    EXPECT_TRUE(wait_still([&] {
        const auto status = shared->status();
        return !status->capturing && !status->capture_error;
    }));

    // Another row: the engine tries that source (a display this machine does not have).
    click_row(0);
    // The choice is kept and saved although capturing it then fails: an engine error does not undo
    // the selection.
    EXPECT_EQ(view_->settings().source, kDisplay.id);
    EXPECT_EQ(core::Settings::load().source, kDisplay.id);
    EXPECT_EQ(marked(), (std::vector<bool>{true, false}));
    EXPECT_TRUE(wait_still([&] { return shared->status()->capture_error.has_value(); }));

    click_row(1);
    EXPECT_EQ(view_->settings().source, kPattern.id);
    EXPECT_EQ(core::Settings::load().source, kPattern.id);
    EXPECT_EQ(marked(), (std::vector<bool>{false, true}));
    // Going back to the pattern must also clear the error left by the display, not just start
    // capturing.
    EXPECT_TRUE(wait_still([&] {
        const auto status = shared->status();
        return status->capturing && !status->capture_error;
    }));
}

TEST_F(SourcesPanelTest, AFailedSaveAfterARowClickWarnsOnceAndKeepsTheSelection) {
    open(stored(kPattern.id), std::vector<SourceInfo>{kDisplay, kPattern});
    // A file where the settings folder should be: nothing can be written.
    std::filesystem::remove_all(core::Settings::dir());
    // The stream is a temporary, so the file is written and closed at the end of this statement,
    // before the click tries to save.
    std::ofstream(core::Settings::dir()) << "not a folder";

    // Begins after the view is open, so lines from building it are not counted.
    core::testing::LogCapture log;
    click_row(0);

    // A second save meets the same obstacle and supplies the error text the warning must carry.
    // The count is taken after it, so this direct call must not add a warning of its own.
    const auto failure = view_->settings().save();
    ASSERT_FALSE(failure.has_value());
    EXPECT_EQ(log.count("warning", "kestrovane::view",
                        "Einstellungen nicht gespeichert: " + failure.error().full_text()),
              1)
        << log.text();
    // The selection stays in memory and in the panel even though it did not reach the file.
    EXPECT_EQ(view_->settings().source, kDisplay.id);
    EXPECT_EQ(marked(), (std::vector<bool>{true, false}));
}

TEST_F(SourcesPanelTest, EmptyTabsNameWhatIsMissingButNotWhileAListingRuns) {
    // Held before the view is opened, because the first listing starts there and could otherwise
    // end before the checks.
    listing_->hold();
    open(stored(std::nullopt), std::vector<SourceInfo>{});
    // The list is empty here too, but the text stays hidden: until the listing ends, the panel
    // cannot know that nothing was found.
    ASSERT_TRUE(view_->listing_sources());
    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(panel()->empty_text()->isHidden());
    EXPECT_EQ(refresh_colour(), ui::color("#8B6CFF"));

    listing_->release();
    settle();
    EXPECT_FALSE(panel()->empty_text()->isHidden());
    EXPECT_EQ(panel()->empty_text()->text(), "No displays found.");
    EXPECT_EQ(refresh_colour(), ui::color("#B3B3B3"));

    // A tab click while nothing runs starts a listing: violet until it ends.
    listing_->hold();
    // Called directly because choose_tab() would wait for a listing that is still held.
    view_->source_tab_chosen(kTabWindows);
    EXPECT_TRUE(view_->listing_sources());
    EXPECT_EQ(refresh_colour(), ui::color("#8B6CFF"));
    EXPECT_TRUE(panel()->empty_text()->isHidden());
    listing_->release();
    settle();
    EXPECT_EQ(refresh_colour(), ui::color("#B3B3B3"));
    EXPECT_EQ(panel()->empty_text()->text(), "No windows found.");

    choose_tab(kTabCameras);
    EXPECT_EQ(panel()->empty_text()->text(), "No cameras found.");
    const int before = listing_->calls();
    // The button goes through the same listing as a tab click but must leave the chosen tab alone.
    click(view_->findChild<QWidget*>("refresh-sources"));
    settle();
    EXPECT_EQ(listing_->calls(), before + 1);
    EXPECT_EQ(view_->source_tab(), kTabCameras);
    core::i18n::set_language(core::Language::German);
    // Rendering is enough to bring the new language into the text; no further listing is needed.
    view_->render();
    EXPECT_EQ(panel()->empty_text()->text(), "Keine Kameras gefunden.");
}

TEST_F(SourcesPanelTest, TheBannerFollowsTheTabAndTheLastAnswers) {
    open(stored(std::nullopt), std::vector<SourceInfo>{});
    struct Case {
        const char* name;
        std::uint8_t tab;
        bool screen;
        CameraAuthorization camera;
        // At most one of the two is true in each case, since the tab picks the permission that
        // matters. Windows without screen access and with a denied camera show the screen banner
        // alone.
        bool screen_banner;
        bool camera_banner;
    };
    const Case cases[] = {
        {"displays without screen", kTabDisplays, false, CameraAuthorization::Authorized, true,
         false},
        {"windows without screen", kTabWindows, false, CameraAuthorization::Denied, true, false},
        {"windows with screen", kTabWindows, true, CameraAuthorization::Denied, false, false},
        {"cameras not determined", kTabCameras, true, CameraAuthorization::NotDetermined, false,
         true},
        {"cameras denied", kTabCameras, true, CameraAuthorization::Denied, false, true},
        {"cameras restricted", kTabCameras, true, CameraAuthorization::Restricted, false, true},
        {"cameras granted, screen not", kTabCameras, false, CameraAuthorization::Authorized, false,
         false},
        {"displays with both", kTabDisplays, true, CameraAuthorization::Authorized, false, false},
    };
    for (const auto& c : cases) {
        // Both answers are set before the tab is chosen, because the view asks when the listing
        // starts.
        screen_ = c.screen;
        camera_ = c.camera;
        choose_tab(c.tab);  // a listing starts, and asks again
        EXPECT_EQ(!panel()->screen_banner()->isHidden(), c.screen_banner) << c.name;
        EXPECT_EQ(!panel()->camera_banner()->isHidden(), c.camera_banner) << c.name;
        // isHidden() tells whether the banner itself was hidden, while isVisible() also needs its
        // parents to be shown. Checking both proves that the banner is really on show and not just
        // switched on inside a hidden part.
        EXPECT_EQ(panel()->screen_banner()->isVisible(), c.screen_banner) << c.name;
        EXPECT_EQ(panel()->camera_banner()->isVisible(), c.camera_banner) << c.name;
        // The list below says what it says either way.
        EXPECT_TRUE(panel()->empty_text()->isVisible()) << c.name;
    }

    // The table checked which banner shows; from here on the texts and buttons are checked, one
    // banner at a time.
    screen_ = false;
    choose_tab(kTabWindows);
    const auto* banner = panel()->screen_banner();
    EXPECT_EQ(banner->title()->text(), "Screen recording needed");
    EXPECT_EQ(banner->body()->text(),
              "The X display could not be opened. Start Kestrovane in your desktop session.");
    EXPECT_EQ(banner->button()->objectName(), "grant-screen");
    EXPECT_EQ(banner->button()->label(), "Grant access");
    EXPECT_EQ(panel()->empty_text()->text(), "No windows found.");
    camera_ = CameraAuthorization::Denied;
    choose_tab(kTabCameras);
    banner = panel()->camera_banner();
    EXPECT_EQ(banner->title()->text(), "Camera access needed");
    EXPECT_EQ(banner->body()->text(),
              "The camera cannot be opened. Check that your user is in the video group.");
    EXPECT_EQ(banner->button()->objectName(), "grant-camera");

    // Re-translated by the next render.
    core::i18n::set_language(core::Language::German);
    view_->render();
    EXPECT_EQ(banner->title()->text(), "Kamerazugriff nötig");
    EXPECT_EQ(banner->body()->text(),
              "Die Kamera lässt sich nicht öffnen. Prüfe, ob dein Benutzer in der Gruppe video "
              "ist.");
    EXPECT_EQ(banner->button()->label(), "Zugriff erlauben");
}

TEST_F(SourcesPanelTest, GrantAccessAsksAgainAndListsAgain) {
    screen_ = false;
    camera_ = CameraAuthorization::Denied;
    open(stored(std::nullopt), std::vector<SourceInfo>{kDisplay, kCamera, kPattern});
    ASSERT_TRUE(panel()->screen_banner()->isVisible());

    screen_ = true;
    // The first listing is already counted, so only listings caused by the click raise the number
    // from here.
    int before = listing_->calls();
    click(view_->findChild<QWidget*>("grant-screen"));
    // Checked before settle(): the click itself takes the new answer and hides the banner, without
    // waiting for its listing to end.
    EXPECT_TRUE(view_->screen_access());
    EXPECT_FALSE(panel()->screen_banner()->isVisible());
    settle();
    EXPECT_EQ(listing_->calls(), before + 1);
    // The displays tab now holds the display and the pattern; the camera belongs to another tab.
    EXPECT_EQ(rows().size(), 2u);

    // While a listing runs, the new listing is dropped but the answer shows at once.
    choose_tab(kTabCameras);
    ASSERT_TRUE(panel()->camera_banner()->isVisible());
    // Held first and then refreshed, which leaves a listing running while the button is clicked.
    listing_->hold();
    before = listing_->calls();
    view_->refresh_sources();
    ASSERT_TRUE(view_->listing_sources());
    // The view reports a listing as soon as it is started, but the count rises on a pool thread.
    // Waiting for it here makes sure that the held listing is the one counted before the button is
    // clicked.
    ASSERT_TRUE(wait_still([&] { return listing_->calls() == before + 1; }));
    camera_ = CameraAuthorization::Authorized;
    click(view_->findChild<QWidget*>("grant-camera"));
    EXPECT_TRUE(view_->camera_access());
    EXPECT_FALSE(panel()->camera_banner()->isVisible());
    listing_->release();
    settle();
    // Still one more than before: the held listing counts, and the click during it added none.
    EXPECT_EQ(listing_->calls(), before + 1);
    EXPECT_EQ(rows().size(), 1u);
    // Asking is all they do: the settings stay as they were.
    EXPECT_FALSE(core::Settings::load().source.has_value());
}

TEST_F(SourcesPanelTest, RendersDoNotAskForThePermissions) {
    open(stored(kPattern.id), std::vector<SourceInfo>{kPattern});
    const int screen = screen_asked_;
    const int camera = camera_asked_;
    // At least one question must have been asked on opening. Without this, a view that never asks
    // would pass the comparison below.
    ASSERT_GE(screen, 1);
    ASSERT_GE(camera, 1);
    for (int i = 0; i < 5; ++i) view_->render();
    for (int i = 0; i < 30; ++i) view_->tick_pass();  // two periodic re-renders
    // Exact counts, so a single question from either way of rendering would fail.
    EXPECT_EQ(screen_asked_, screen);
    EXPECT_EQ(camera_asked_, camera);
}

TEST_F(SourcesPanelTest, TheRealListingShowsTheTestPatternLastUnderDisplays) {
    // Without a list the option stays unset and the view uses its real listing. How many displays
    // that finds depends on the machine, so the test looks at the last row and not at a fixed
    // number of rows.
    open(stored(kPattern.id), std::nullopt);
    ASSERT_EQ(view_->source_tab(), kTabDisplays);
    const auto shown = rows();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back()->id(), kPattern.id);
    EXPECT_EQ(shown.back()->square()->icon()->name(), "sparkles");
    const auto selected = marked();
    EXPECT_TRUE(selected.back());
    // One mark in total, together with the marked last row, proves that no real display is marked.
    EXPECT_EQ(std::count(selected.begin(), selected.end(), true), 1);
}

}  // namespace
}  // namespace kestrovane::view::testing
