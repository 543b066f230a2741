// gtest first: Xlib's macros (None, Bool, Status) would break its templates.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>
#include <thread>

#include <unistd.h>

#include "kestrovane/core/testing/log_capture.hpp"
#include "kestrovane/media/capture/capture.hpp"
#include "kestrovane/media/capture/screen.hpp"
#include "kestrovane/media/capture/sources.hpp"
#include "kestrovane/x11/testing/xvfb.hpp"

namespace kestrovane::media {
namespace {

using namespace std::chrono_literals;
using x11::testing::XvfbServer;

constexpr unsigned long kRed = 0xFF0000, kBlue = 0x0000FF, kGreen = 0x00FF00, kRoot = 0x204060,
                        kYellow = 0xFFFF00;
constexpr const char* kScreenTarget = "kestrovane_media::mac::capture::screen";

// A window painted by the server itself (background colours of the window and of a child over
// its right half), so its content survives exposure and redirection.
// Where a test window goes and what it says about itself.
struct WindowTraits {
    int x = 50;
    int y = 60;
    bool ours = false;           // carries this process's id, as the program's own windows do
    const char* type = nullptr;  // _NET_WM_WINDOW_TYPE atom name; none when null
};

class TestWindow {
public:
    TestWindow(Display* d, int w, int h, unsigned long left, std::optional<unsigned long> right,
               const std::string& title, const std::string& app, const WindowTraits& traits = {})
        : d_(d) {
        window_ =
            XCreateSimpleWindow(d, DefaultRootWindow(d), traits.x, traits.y, w, h, 0, 0, left);
        // A user-given position, which a window manager keeps.
        XSizeHints hints{};
        hints.flags = USPosition;
        hints.x = traits.x;
        hints.y = traits.y;
        XSetWMNormalHints(d, window_, &hints);
        if (traits.ours) {
            const auto pid = static_cast<unsigned long>(getpid());
            XChangeProperty(d, window_, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32,
                            PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
        }
        if (right) {
            Window child = XCreateSimpleWindow(d, window_, w / 2, 0, w - w / 2, h, 0, 0, *right);
            XMapWindow(d, child);
        }
        XClassHint hint{const_cast<char*>("kvtest"), const_cast<char*>(app.c_str())};
        XSetClassHint(d, window_, &hint);
        XChangeProperty(d, window_, XInternAtom(d, "_NET_WM_NAME", False),
                        XInternAtom(d, "UTF8_STRING", False), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(title.data()),
                        static_cast<int>(title.size()));
        if (traits.type != nullptr) {
            const Atom type_atom = XInternAtom(d, traits.type, False);
            XChangeProperty(d, window_, XInternAtom(d, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                            PropModeReplace, reinterpret_cast<const unsigned char*>(&type_atom), 1);
        }
        XMapWindow(d, window_);
        XSync(d, False);
    }
    ~TestWindow() { destroy(); }
    void destroy() {
        if (window_ != 0) {
            XDestroyWindow(d_, window_);
            XSync(d_, False);
            window_ = 0;
        }
    }
    Window id() const { return window_; }
    // The window's top-left corner on the root window.
    std::pair<int, int> root_position() const {
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(d_, window_, DefaultRootWindow(d_), 0, 0, &x, &y, &child);
        return {x, y};
    }

private:
    Display* d_;
    Window window_ = 0;
};

std::array<int, 3> rgb_at(const PixelBuffer& b, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = b.plane_data(0) + y * b.bytes_per_row(0) + std::size_t{x} * 4;
    return {p[2], p[1], p[0]};
}

std::array<int, 3> rgb(unsigned long c) {
    return {static_cast<int>((c >> 16) & 0xFF), static_cast<int>((c >> 8) & 0xFF),
            static_cast<int>(c & 0xFF)};
}

bool near(std::array<int, 3> a, std::array<int, 3> b, int tol = 8) {
    for (int i = 0; i < 3; ++i) {
        if (std::abs(a[i] - b[i]) > tol) return false;
    }
    return true;
}

class ScreenCaptureX11 : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        std::string why;
        server_ = XvfbServer::start(/*window_manager=*/GetParam(), &why);
        if (!server_) GTEST_SKIP() << why;
        display_ = XOpenDisplay(server_->display().c_str());
        ASSERT_NE(display_, nullptr);
    }
    void TearDown() override {
        windows_.clear();
        if (display_ != nullptr) XCloseDisplay(display_);
        server_.reset();
    }

    TestWindow& make_window(int w, int h, unsigned long left, std::optional<unsigned long> right,
                            const std::string& title, const std::string& app = "KvTest",
                            const WindowTraits& traits = {}) {
        windows_.push_back(
            std::make_unique<TestWindow>(display_, w, h, left, right, title, app, traits));
        return *windows_.back();
    }

    // Waits until shareable_content lists the window as eligible.
    // Waits until the window is on screen and offered as a source; with `even_ours`, until it is
    // on screen (this process's windows are never offered).
    std::optional<WindowInfo> wait_listed(Window id, bool even_ours = false) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (auto content = shareable_content()) {
                for (const WindowInfo& w : content->windows) {
                    if (w.id == id && (even_ours || window_eligible(w))) return w;
                }
            }
            std::this_thread::sleep_for(50ms);
        }
        if (auto content = shareable_content()) {
            for (const WindowInfo& w : content->windows) {
                ADD_FAILURE() << "listed: " << w.id << " '" << w.title << "' app '" << w.app << "' "
                              << w.width << "x" << w.height << " normal layer " << w.normal_layer
                              << " on screen " << w.on_screen;
            }
        } else {
            ADD_FAILURE() << content.error().full_text();
        }
        return std::nullopt;
    }

    // Receives frames until one passes `good`; the first frames may predate the painting.
    std::optional<CapturedFrame> frame_where(core::Receiver<CapturedFrame>& rx,
                                             const std::function<bool(const PixelBuffer&)>& good) {
        const auto deadline = core::Clock::now() + 20s;
        std::optional<CapturedFrame> last;
        while (core::Clock::now() < deadline) {
            auto f = rx.recv_for(1s);
            if (!f) continue;
            if (good(f->buffer)) return std::move(*f);
            last = std::move(*f);
        }
        if (last) {
            ADD_FAILURE() << "last frame " << last->buffer.width() << "x" << last->buffer.height()
                          << " centre rgb "
                          << rgb_at(last->buffer, last->buffer.width() / 2,
                                    last->buffer.height() / 2)[0];
        }
        return std::nullopt;
    }

    std::unique_ptr<XvfbServer> server_;
    Display* display_ = nullptr;
    std::vector<std::unique_ptr<TestWindow>> windows_;
};

TEST_P(ScreenCaptureX11, WindowIsListedWithTitleAndApplication) {
    auto& win = make_window(400, 300, kRed, std::nullopt, "Kv Testfenster ü");
    auto info = wait_listed(win.id());
    ASSERT_TRUE(info) << "window never listed";
    EXPECT_EQ(info->title, "Kv Testfenster ü");
    EXPECT_EQ(info->app, "KvTest");
    EXPECT_EQ(info->width, 400u);
    EXPECT_EQ(info->height, 300u);

    auto content = shareable_content();
    ASSERT_TRUE(content);
    EXPECT_EQ(content->window_manager, GetParam());
    ASSERT_FALSE(content->displays.empty());
    EXPECT_EQ(display_pixel_size(content->displays[0]),
              (std::pair<std::uint32_t, std::uint32_t>{1920, 1080}));

    const auto list = list_sources();
    ASSERT_GE(list.size(), 3u);
    EXPECT_EQ(list[0].name, "Main display");
    EXPECT_EQ(list[0].detail, "1920 × 1080");
    const core::SourceInfo want{
        core::SourceId::window(static_cast<std::uint32_t>(win.id()), "KvTest", "Kv Testfenster ü"),
        "Kv Testfenster ü", "KvTest"};
    EXPECT_NE(std::find(list.begin(), list.end(), want), list.end());
    EXPECT_EQ(list.back().id, core::SourceId::test_pattern());
    EXPECT_TRUE(screen_capture_access());
}

TEST_P(ScreenCaptureX11, WindowPixelsAtOwnSizeAndScaledUp) {
    auto& win = make_window(400, 300, kRed, kBlue, "Kv Farben");
    ASSERT_TRUE(wait_listed(win.id()));
    const auto source =
        core::SourceId::window(static_cast<std::uint32_t>(win.id()), "KvTest", "Kv Farben");
    struct Case {
        std::uint32_t box_w, box_h, out_w, out_h;
    };
    // Exactly its size; a box twice as large (scaled up by 2); a wide box (fits by height).
    for (const Case& c :
         {Case{400, 300, 400, 300}, Case{800, 600, 800, 600}, Case{1280, 720, 960, 720}}) {
        SCOPED_TRACE(std::to_string(c.box_w) + "x" + std::to_string(c.box_h));
        auto [sink, rx] = FrameSink::create(2);
        auto capture =
            ScreenCapture::start(source, CaptureConfig{c.box_w, c.box_h, 30, false}, sink);
        ASSERT_TRUE(capture) << capture.error().full_text();
        EXPECT_EQ(capture->width(), c.out_w);
        EXPECT_EQ(capture->height(), c.out_h);
        auto frame = frame_where(rx, [&](const PixelBuffer& b) {
            return near(rgb_at(b, c.out_w / 4, c.out_h / 2), rgb(kRed)) &&
                   near(rgb_at(b, c.out_w * 3 / 4, c.out_h / 2), rgb(kBlue));
        });
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->buffer.width(), c.out_w);
        EXPECT_EQ(frame->buffer.height(), c.out_h);
        EXPECT_EQ(frame->buffer.format(), PixelFormat::BGRA);
        EXPECT_EQ(frame->buffer.plane_data(0)[3], 255);
        EXPECT_TRUE(near(rgb_at(frame->buffer, 2, 2), rgb(kRed)));
        EXPECT_TRUE(near(rgb_at(frame->buffer, c.out_w - 3, c.out_h - 3), rgb(kBlue)));
        capture->stop();
        capture->stop();  // a second stop does nothing
    }
}

TEST_P(ScreenCaptureX11, WindowFoundAgainByApplicationAndTitle) {
    auto& old_window = make_window(320, 240, kRed, std::nullopt, "Kv Wiederfinden");
    ASSERT_TRUE(wait_listed(old_window.id()));
    const auto old_id = static_cast<std::uint32_t>(old_window.id());
    old_window.destroy();
    auto& replacement = make_window(320, 240, kGreen, std::nullopt, "Kv Wiederfinden");
    ASSERT_TRUE(wait_listed(replacement.id()));
    ASSERT_NE(static_cast<std::uint32_t>(replacement.id()), old_id);

    auto [sink, rx] = FrameSink::create(2);
    auto capture = Capture::start(core::SourceId::window(old_id, "KvTest", "Kv Wiederfinden"),
                                  CaptureConfig{320, 240, 30, false}, sink);
    ASSERT_TRUE(capture) << capture.error().full_text();
    EXPECT_TRUE(capture->is_screen());
    EXPECT_TRUE(frame_where(
        rx, [](const PixelBuffer& b) { return near(rgb_at(b, 160, 120), rgb(kGreen)); }));

    // Only the title changed: not the same window any more.
    auto gone = Capture::start(core::SourceId::window(old_id, "KvTest", "Kv Anderer Titel"),
                               CaptureConfig{}, sink);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().full_text(), "Fenster nicht mehr verfügbar");

    // A window too small to be offered is still captured by its id, but never found by name.
    auto& small = make_window(100, 60, kBlue, std::nullopt, "Kv Klein");
    std::optional<WindowInfo> listed;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!listed && std::chrono::steady_clock::now() < deadline) {
        if (auto content = shareable_content()) {
            for (const WindowInfo& w : content->windows) {
                if (w.id == small.id() && w.on_screen) listed = w;
            }
        }
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(listed);
    EXPECT_FALSE(window_eligible(*listed));
    auto [small_sink, small_rx] = FrameSink::create(2);
    auto by_id = Capture::start(
        core::SourceId::window(static_cast<std::uint32_t>(small.id()), "KvTest", "Kv Klein"),
        CaptureConfig{100, 60, 30, false}, small_sink);
    ASSERT_TRUE(by_id) << by_id.error().full_text();
    EXPECT_TRUE(frame_where(
        small_rx, [](const PixelBuffer& b) { return near(rgb_at(b, 50, 30), rgb(kBlue)); }));
    auto by_name = Capture::start(core::SourceId::window(old_id, "KvTest", "Kv Klein"),
                                  CaptureConfig{}, small_sink);
    ASSERT_FALSE(by_name);
    EXPECT_EQ(by_name.error().full_text(), "Fenster nicht mehr verfügbar");
}

TEST_P(ScreenCaptureX11, DialogsAreOfferedOtherWindowTypesAreNot) {
    struct Case {
        const char* type;
        bool offered;
    };
    const Case cases[] = {
        {"_NET_WM_WINDOW_TYPE_NORMAL", true},        {"_NET_WM_WINDOW_TYPE_DIALOG", true},
        {"_NET_WM_WINDOW_TYPE_UTILITY", false},      {"_NET_WM_WINDOW_TYPE_TOOLBAR", false},
        {"_NET_WM_WINDOW_TYPE_MENU", false},         {"_NET_WM_WINDOW_TYPE_DOCK", false},
        {"_NET_WM_WINDOW_TYPE_NOTIFICATION", false},
    };
    std::vector<Window> ids;
    for (const Case& c : cases) {
        ids.push_back(
            make_window(200, 150, kRed, std::nullopt, c.type, "KvTest", {.type = c.type}).id());
    }
    // All windows are mapped together: once the offered ones are listed, so is every other one
    // the server will ever list.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        if (cases[i].offered) {
            ASSERT_TRUE(wait_listed(ids[i])) << cases[i].type;
        }
    }
    auto content = shareable_content();
    ASSERT_TRUE(content) << content.error().full_text();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].type);
        const auto it = std::find_if(
            content->windows.begin(), content->windows.end(),
            [&](const WindowInfo& w) { return w.id == static_cast<std::uint32_t>(ids[i]); });
        const bool offered = it != content->windows.end() && window_eligible(*it);
        EXPECT_EQ(offered, cases[i].offered);
    }
    const auto list = list_sources();
    const auto dialog = core::SourceId::window(static_cast<std::uint32_t>(ids[1]), "KvTest",
                                               "_NET_WM_WINDOW_TYPE_DIALOG");
    EXPECT_NE(std::find_if(list.begin(), list.end(),
                           [&](const core::SourceInfo& s) { return s.id == dialog; }),
              list.end());
}

TEST_P(ScreenCaptureX11, WindowNotViewableIsNotFoundByItsId) {
    auto& hidden = make_window(320, 240, kRed, std::nullopt, "Kv Versteckt");
    ASSERT_TRUE(wait_listed(hidden.id()));
    const auto hidden_id = static_cast<std::uint32_t>(hidden.id());
    // With a window manager the window is minimised (it stays a client of the manager);
    // without one it is unmapped.
    if (GetParam()) {
        XIconifyWindow(display_, hidden.id(), DefaultScreen(display_));
    } else {
        XUnmapWindow(display_, hidden.id());
    }
    XSync(display_, False);
    const auto listed = [&] {
        auto content = shareable_content();
        return !content || std::any_of(content->windows.begin(), content->windows.end(),
                                       [&](const WindowInfo& w) { return w.id == hidden_id; });
    };
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (listed() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    ASSERT_FALSE(listed()) << "a window that is not viewable is still in the content";

    // Nothing else matches: the start fails instead of running without pictures.
    auto [sink, rx] = FrameSink::create(2);
    const auto source = core::SourceId::window(hidden_id, "KvTest", "Kv Versteckt");
    auto gone = Capture::start(source, CaptureConfig{320, 240, 30, false}, sink);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().full_text(), "Fenster nicht mehr verfügbar");

    // A visible window of the same program and title is taken instead.
    auto& other = make_window(320, 240, kGreen, std::nullopt, "Kv Versteckt");
    ASSERT_TRUE(wait_listed(other.id()));
    auto capture = Capture::start(source, CaptureConfig{320, 240, 30, false}, sink);
    ASSERT_TRUE(capture) << capture.error().full_text();
    EXPECT_TRUE(frame_where(
        rx, [](const PixelBuffer& b) { return near(rgb_at(b, 160, 120), rgb(kGreen)); }));
}

TEST_P(ScreenCaptureX11, DisplayCaptureShowsThePaintedScreen) {
    const Window root = DefaultRootWindow(display_);
    XSetWindowBackground(display_, root, kRoot);
    XClearWindow(display_, root);
    auto& win = make_window(400, 300, kRed, std::nullopt, "Kv Bildschirm");
    ASSERT_TRUE(wait_listed(win.id()));
    const auto [wx, wy] = win.root_position();

    auto content = shareable_content();
    ASSERT_TRUE(content);
    ASSERT_FALSE(content->displays.empty());
    const auto id = content->displays[0].id;
    auto [sink, rx] = FrameSink::create(2);
    // A display comes at its own size whatever the box: the compositor scales it, once.
    auto capture =
        Capture::start(core::SourceId::display(id), CaptureConfig{960, 540, 30, false}, sink);
    ASSERT_TRUE(capture) << capture.error().full_text();
    const auto cx = static_cast<std::uint32_t>(wx + 200), cy = static_cast<std::uint32_t>(wy + 150);
    auto frame = frame_where(rx, [&](const PixelBuffer& b) {
        return b.width() == 1920 && b.height() == 1080 && near(rgb_at(b, cx, cy), rgb(kRed)) &&
               near(rgb_at(b, 1800, 1040), rgb(kRoot));
    });
    ASSERT_TRUE(frame);

    auto missing = Capture::start(core::SourceId::display(id + 1), CaptureConfig{}, sink);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().full_text(), "Bildschirm nicht mehr verfügbar");
}

// A wallpaper as desktop tools publish it: the root's background pixmap, named in _XROOTPMAP_ID.
void set_wallpaper(Display* d, unsigned long colour) {
    const Window root = DefaultRootWindow(d);
    const int screen = DefaultScreen(d);
    const Pixmap pixmap = XCreatePixmap(d, root, static_cast<unsigned>(DisplayWidth(d, screen)),
                                        static_cast<unsigned>(DisplayHeight(d, screen)),
                                        static_cast<unsigned>(DefaultDepth(d, screen)));
    GC gc = XCreateGC(d, pixmap, 0, nullptr);
    XSetForeground(d, gc, colour);
    XFillRectangle(d, pixmap, gc, 0, 0, static_cast<unsigned>(DisplayWidth(d, screen)),
                   static_cast<unsigned>(DisplayHeight(d, screen)));
    XFreeGC(d, gc);
    XSetWindowBackgroundPixmap(d, root, pixmap);
    XClearWindow(d, root);
    const unsigned long id = pixmap;
    XChangeProperty(d, root, XInternAtom(d, "_XROOTPMAP_ID", False), XA_PIXMAP, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&id), 1);
    XSync(d, False);
}

// Our window (green) lies over a pattern window (red left half, blue right half), reaches past
// it onto the wallpaper, and another program's window (yellow) lies over ours. The capture shows
// the pattern, the wallpaper and the yellow window where ours is, as if ours were not there.
TEST_P(ScreenCaptureX11, OwnWindowsLeftOutOfDisplayCapture) {
    core::log::logger(kScreenTarget)->set_level(spdlog::level::debug);
    core::testing::LogCapture log;
    set_wallpaper(display_, kRoot);
    auto& pattern = make_window(400, 300, kRed, kBlue, "Kv Muster", "KvTest", {.x = 100, .y = 100});
    ASSERT_TRUE(wait_listed(pattern.id()));
    auto& own = make_window(300, 200, kGreen, std::nullopt, "Kv Eigenes", "KvTest",
                            {.x = 250, .y = 200, .ours = true});
    auto& above =
        make_window(120, 100, kYellow, std::nullopt, "Kv Darüber", "KvTest", {.x = 450, .y = 350});
    ASSERT_TRUE(wait_listed(above.id()));
    const auto [px, py] = pattern.root_position();
    const auto [ox, oy] = own.root_position();
    const auto [ax, ay] = above.root_position();

    struct Probe {
        const char* what;
        int x, y;  // on the root window
        unsigned long colour;
    };
    const Probe probes[] = {
        {"pattern's left half beneath ours", ox + 20, oy + 100, kRed},
        {"pattern's right half beneath ours", px + 300, oy + 100, kBlue},
        {"wallpaper beneath ours", px + 430, oy + 50, kRoot},
        {"other window above ours", ax + 60, ay + 30, kYellow},
        {"pattern outside ours", px + 30, py + 30, kRed},
    };
    // Every probe must really lie where it says, or the test proves nothing.
    for (const Probe& p : probes) {
        SCOPED_TRACE(p.what);
        const bool in_own = p.x >= ox && p.x < ox + 300 && p.y >= oy && p.y < oy + 200;
        ASSERT_EQ(in_own, std::string_view(p.what) != "pattern outside ours");
    }
    ASSERT_LT(ax + 60, ox + 300);

    auto content = shareable_content();
    ASSERT_TRUE(content);
    auto [sink, rx] = FrameSink::create(2);
    auto capture = Capture::start(core::SourceId::display(content->displays[0].id),
                                  CaptureConfig{960, 540, 30, false}, sink);
    ASSERT_TRUE(capture) << capture.error().full_text();
    auto frame = frame_where(rx, [&](const PixelBuffer& b) {
        return std::all_of(std::begin(probes), std::end(probes), [&](const Probe& p) {
            return near(rgb_at(b, static_cast<std::uint32_t>(p.x), static_cast<std::uint32_t>(p.y)),
                        rgb(p.colour));
        });
    });
    ASSERT_TRUE(frame);
    // Our window itself is still on the screen for the user.
    XImage* shown = XGetImage(display_, own.id(), 150, 100, 1, 1, AllPlanes, ZPixmap);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(XGetPixel(shown, 0, 0) & 0xFFFFFF, kGreen);
    XDestroyImage(shown);

    // Moved, it is left out at its new place, and its old place shows the pattern again.
    XMoveWindow(display_, own.id(), 150, 150);
    XSync(display_, False);
    const auto [nx, ny] = own.root_position();
    ASSERT_TRUE(frame_where(rx, [&](const PixelBuffer& b) {
        return near(
            rgb_at(b, static_cast<std::uint32_t>(nx + 20), static_cast<std::uint32_t>(ny + 20)),
            rgb(kRed));
    }));
    capture = core::fail("released");
    EXPECT_EQ(log.count("debug", kScreenTarget, "Eigene Fenster aus der Aufnahme ausgeschlossen"),
              1);
}

// A window capture of our own window shows it: only display captures leave it out.
TEST_P(ScreenCaptureX11, OwnWindowCapturedWhenChosenAsTheWindow) {
    auto& own = make_window(300, 200, kGreen, std::nullopt, "Kv Eigenes", "KvTest",
                            {.x = 250, .y = 200, .ours = true});
    ASSERT_TRUE(wait_listed(own.id(), /*even_ours=*/true));
    auto [sink, rx] = FrameSink::create(2);
    auto capture = Capture::start(
        core::SourceId::window(static_cast<std::uint32_t>(own.id()), "KvTest", "Kv Eigenes"),
        CaptureConfig{300, 200, 30, false}, sink);
    ASSERT_TRUE(capture) << capture.error().full_text();
    ASSERT_TRUE(frame_where(
        rx, [&](const PixelBuffer& b) { return near(rgb_at(b, 150, 100), rgb(kGreen)); }));
}

TEST_P(ScreenCaptureX11, CursorDrawnOnlyWhenAsked) {
    auto& win = make_window(200, 200, kRed, std::nullopt, "Kv Zeiger");
    ASSERT_TRUE(wait_listed(win.id()));
    const auto [wx, wy] = win.root_position();
    XWarpPointer(display_, None, DefaultRootWindow(display_), 0, 0, 0, 0, wx + 100, wy + 100);
    XSync(display_, False);
    const auto source =
        core::SourceId::window(static_cast<std::uint32_t>(win.id()), "KvTest", "Kv Zeiger");
    auto non_red_near_pointer = [](const PixelBuffer& b) {
        int count = 0;
        for (std::uint32_t y = 70; y < 130; ++y) {
            for (std::uint32_t x = 70; x < 130; ++x)
                count += near(rgb_at(b, x, y), rgb(kRed)) ? 0 : 1;
        }
        return count;
    };
    {
        auto [sink, rx] = FrameSink::create(2);
        auto capture = ScreenCapture::start(source, CaptureConfig{200, 200, 30, true}, sink);
        ASSERT_TRUE(capture) << capture.error().full_text();
        EXPECT_TRUE(
            frame_where(rx, [&](const PixelBuffer& b) { return non_red_near_pointer(b) > 0; }));
    }
    {
        auto [sink, rx] = FrameSink::create(2);
        auto capture = ScreenCapture::start(source, CaptureConfig{200, 200, 30, false}, sink);
        ASSERT_TRUE(capture) << capture.error().full_text();
        auto frame = frame_where(
            rx, [](const PixelBuffer& b) { return near(rgb_at(b, 100, 20), rgb(kRed)); });
        ASSERT_TRUE(frame);
        EXPECT_EQ(non_red_near_pointer(frame->buffer), 0);
    }
}

TEST_P(ScreenCaptureX11, ClosedWindowEndsTheStreamQuietly) {
    auto& win = make_window(300, 200, kBlue, std::nullopt, "Kv Schliessen");
    ASSERT_TRUE(wait_listed(win.id()));
    auto [sink, rx] = FrameSink::create(2);
    auto capture = ScreenCapture::start(
        core::SourceId::window(static_cast<std::uint32_t>(win.id()), "KvTest", "Kv Schliessen"),
        CaptureConfig{300, 200, 60, true}, sink);
    ASSERT_TRUE(capture) << capture.error().full_text();
    ASSERT_TRUE(rx.recv_for(20s));
    win.destroy();
    // Frames stop coming; the capture can still be stopped and dropped.
    const auto deadline = core::Clock::now() + 20s;
    while (core::Clock::now() < deadline && rx.recv_for(500ms)) {}
    EXPECT_FALSE(rx.recv_for(300ms));
    capture->stop();
}

TEST_P(ScreenCaptureX11, LostXServerEndsTheStreamWithoutEndingTheProgram) {
    auto content = shareable_content();
    ASSERT_TRUE(content);
    auto [sink, rx] = FrameSink::create(2);
    auto capture = ScreenCapture::start(core::SourceId::display(content->displays[0].id),
                                        CaptureConfig{640, 360, 60, true}, sink);
    ASSERT_TRUE(capture) << capture.error().full_text();
    ASSERT_TRUE(rx.recv_for(20s));
    // The test's own connection goes first: Xlib would end the process for it.
    XCloseDisplay(display_);
    display_ = nullptr;
    server_.reset();
    // Quiet for longer than a frame takes in a sanitizer build (a full-screen grab and scale can
    // take a few hundred milliseconds there), so that a slow but running capture is not taken
    // for a stopped one.
    const auto deadline = core::Clock::now() + 20s;
    while (core::Clock::now() < deadline && rx.recv_for(2s)) {}
    EXPECT_FALSE(rx.recv_for(1s));
    capture->stop();
    EXPECT_FALSE(screen_capture_access());
}

// Servers that differ from the usual one. The usual one writes each frame straight into the
// buffer handed on; without shared memory frames are read with plain image requests and copied;
// a server in another IPC namespace cannot reach System V segments, but still takes a memfd; a
// 16-bit
// screen has a pixel format that capture cannot read and must refuse at the start instead of
// reading past the rows it gets.
TEST(ScreenCaptureServerKinds, DisplayCaptureWithAndWithoutSharedMemoryAndDepth) {
    struct Case {
        const char* screen;
        bool shared_memory;
        bool other_ipc_namespace;
        bool works;
        bool written_by_server;
    };
    const Case cases[] = {
        {"1280x720x24", true, false, true, true},   {"1280x720x24", false, false, true, false},
        {"1280x720x24", true, true, true, true},    {"1280x720x16", false, false, false, false},
        {"1280x720x16", true, false, false, false},
    };
    // A private IPC namespace needs the right to make one (root, or user namespaces allowed).
    const bool can_unshare = std::system("unshare -i true >/dev/null 2>&1") == 0;
    core::log::logger(kScreenTarget)->set_level(spdlog::level::debug);
    for (const Case& c : cases) {
        core::testing::LogCapture log;
        SCOPED_TRACE(std::string(c.screen) +
                     (c.shared_memory ? " with MIT-SHM" : " without MIT-SHM") +
                     (c.other_ipc_namespace ? " in another IPC namespace" : ""));
        if (c.other_ipc_namespace && !can_unshare) continue;
        std::string why;
        std::vector<std::string> extra, prefix;
        if (!c.shared_memory) extra = {"-extension", "MIT-SHM"};
        if (c.other_ipc_namespace) prefix = {"unshare", "-i"};
        auto server = XvfbServer::start(false, &why, c.screen, extra, prefix);
        if (!server) GTEST_SKIP() << why;
        Display* d = XOpenDisplay(server->display().c_str());
        ASSERT_NE(d, nullptr);
        const Window root = DefaultRootWindow(d);
        // A 16-bit visual has no exact 0x204060; the check below only runs on 24-bit screens.
        XSetWindowBackground(d, root, kRoot);
        XClearWindow(d, root);
        XSync(d, False);

        auto content = shareable_content();
        ASSERT_TRUE(content) << content.error().full_text();
        ASSERT_FALSE(content->displays.empty());
        auto [sink, rx] = FrameSink::create(2);
        auto capture = Capture::start(core::SourceId::display(content->displays[0].id),
                                      CaptureConfig{640, 360, 30, false}, sink);
        if (c.works) {
            ASSERT_TRUE(capture) << capture.error().full_text();
            std::optional<CapturedFrame> good;
            const auto deadline = core::Clock::now() + 20s;
            while (!good && core::Clock::now() < deadline) {
                auto f = rx.recv_for(1s);
                // At the display's own size, whatever the box.
                if (f && f->buffer.width() == 1280 && f->buffer.height() == 720 &&
                    near(rgb_at(f->buffer, 100, 100), rgb(kRoot))) {
                    good = std::move(*f);
                }
            }
            EXPECT_TRUE(good);
            // Said once, at the start, when the frames are copied.
            const std::string text = log.text();
            std::size_t copied = 0;
            for (auto at = text.find("Bildschirmaufnahme mit Kopie"); at != std::string::npos;
                 at = text.find("Bildschirmaufnahme mit Kopie", at + 1))
                ++copied;
            EXPECT_EQ(copied, c.written_by_server ? 0u : 1u) << text;
        } else {
            ASSERT_FALSE(capture);
            EXPECT_EQ(capture.error().message(), "Ausgabe registrieren");
            EXPECT_FALSE(rx.recv_for(300ms));
        }
        capture = core::fail("released");  // stop before the server goes
        XCloseDisplay(d);
    }
}

// Without XComposite our windows stay in the picture, and the log says so once however many
// captures start.
TEST(ScreenCaptureServerKinds, OwnWindowsStayInWithoutComposite) {
    core::testing::LogCapture log;
    std::string why;
    auto server = XvfbServer::start(false, &why, "1280x720x24", {"-extension", "Composite"});
    if (!server) GTEST_SKIP() << why;
    Display* d = XOpenDisplay(server->display().c_str());
    ASSERT_NE(d, nullptr);
    {
        TestWindow own(d, 300, 200, kGreen, std::nullopt, "Kv Eigenes", "KvTest",
                       {.x = 100, .y = 100, .ours = true});
        auto content = shareable_content();
        ASSERT_TRUE(content) << content.error().full_text();
        for (int round = 0; round < 2; ++round) {
            auto [sink, rx] = FrameSink::create(2);
            auto capture = Capture::start(core::SourceId::display(content->displays[0].id),
                                          CaptureConfig{1280, 720, 30, false}, sink);
            ASSERT_TRUE(capture) << capture.error().full_text();
            // Past the first retry: the window is still shown.
            const auto until = core::Clock::now() + 1500ms;
            std::optional<CapturedFrame> last;
            while (core::Clock::now() < until) {
                if (auto f = rx.recv_for(200ms)) last = std::move(*f);
            }
            ASSERT_TRUE(last);
            EXPECT_TRUE(near(rgb_at(last->buffer, 250, 200), rgb(kGreen)));
        }
    }
    EXPECT_EQ(log.count("warning", kScreenTarget,
                        "XComposite fehlt: eigene Fenster bleiben in der Bildschirmaufnahme"),
              1);
    XCloseDisplay(d);
}

std::size_t thread_count() {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                      std::filesystem::directory_iterator()));
}

// A server that stops answering: the listing that meets it costs its caller the 5 s wait, and
// while it is stuck further calls fail at once on the same thread instead of each leaving one
// more thread behind in the dead server.
TEST(ScreenContentListing, AStuckServerCostsOneThreadAndLaterCallsFailAtOnce) {
    std::string why;
    auto server = XvfbServer::start(/*window_manager=*/false, &why);
    if (!server) GTEST_SKIP() << why;
    ASSERT_TRUE(shareable_content());  // the listing thread is running from here on
    const std::size_t threads_before = thread_count();

    server->pause();
    const auto t0 = core::Clock::now();
    auto first = shareable_content();
    const auto waited = core::Clock::now() - t0;
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().full_text(), "ScreenCaptureKit antwortet nicht");
    EXPECT_GE(waited, 4500ms);
    EXPECT_LT(waited, 15s);
    for (int i = 0; i < 3; ++i) {
        const auto t1 = core::Clock::now();
        auto again = shareable_content();
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error().full_text(), "ScreenCaptureKit antwortet nicht");
        EXPECT_LT(core::Clock::now() - t1, 4s) << "call " << i << " waited instead of failing";
    }
    EXPECT_LE(thread_count(), threads_before);

    // Once the server answers again, the stuck listing returns and listing works again.
    server->resume();
    core::Result<ShareableContent> later = core::fail("not asked");
    const auto deadline = core::Clock::now() + 20s;
    while (!later && core::Clock::now() < deadline) {
        later = shareable_content();
        if (!later) std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(later) << later.error().full_text();
    EXPECT_FALSE(later->displays.empty());
    EXPECT_LE(thread_count(), threads_before);
}

INSTANTIATE_TEST_SUITE_P(WindowManager, ScreenCaptureX11, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Openbox" : "BareServer"; });

}  // namespace
}  // namespace kestrovane::media
