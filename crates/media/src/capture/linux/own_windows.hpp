#pragma once
// Leaving this program's own windows out of a display capture.
//
// X11 has no per-client filter for the screen's picture, so the areas our top-level windows cover
// are painted over again, after each grab, from what lies beneath them: the XComposite pixmaps of
// the other top-level windows in stacking order over the root background (the wallpaper pixmap
// that desktop tools publish in _XROOTPMAP_ID, black without one). Only pixels under our windows
// are read, so the cost follows their area, not the screen's.

#include <X11/Xlib.h>

#include <atomic>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "capture/linux/grabber.hpp"
#include "kestrovane/core/clock.hpp"

namespace kestrovane::media {

class OwnWindowMask {
public:
    /// `pid` is the process whose windows are left out (those whose _NET_WM_PID names it, or
    /// whose client window does): this process in the program.
    OwnWindowMask(Display* d, const std::atomic<bool>& lost, std::int32_t pid);
    OwnWindowMask(const OwnWindowMask&) = delete;
    OwnWindowMask& operator=(const OwnWindowMask&) = delete;

    /// Whether the server can do it at all; said once per process in the log when it cannot.
    bool available() const { return available_; }

    /// Called once per frame. Until our windows are first found it looks for them at the given
    /// retry times only (the first 500 ms after the start, then every 500 ms, 20 times at most);
    /// once found, it logs so at debug level and from then on paints over them in every frame.
    /// `rows` hold the area of the root window whose top-left corner is (origin_x, origin_y).
    void apply(const BgrxRows& rows, int origin_x, int origin_y, core::Instant now);

private:
    struct TopLevel {
        Window id = 0;
        int x = 0, y = 0;  // outer corner (border included) on the root window
        int width = 0, height = 0;
        bool ours = false;
    };
    struct Known {
        bool ours = false;
        core::Instant checked{};
    };

    // The mapped top-level windows, bottom to top.
    std::vector<TopLevel> stacking(core::Instant now);
    bool owned_by_us(Window w, int depth_left);
    void paint_beneath(const BgrxRows& rows, int origin_x, int origin_y, const TopLevel& own,
                       const std::vector<TopLevel>& all);
    // Copies the area (sx, sy, w, h) of `drawable` into `rows` at (dx, dy); false on an X error.
    bool copy_area(Drawable drawable, int sx, int sy, int w, int h, const BgrxRows& rows, int dx,
                   int dy);

    Display* d_;
    const std::atomic<bool>& lost_;
    std::int32_t pid_;
    Window root_;
    int root_depth_;
    Atom net_wm_pid_, root_pixmap_;
    bool available_ = false;
    bool found_ = false;
    int attempts_left_;
    core::Instant next_attempt_{};
    bool started_ = false;
    // What we learnt about each top-level window; one found not ours is asked again later, since
    // a window manager's frame gets its client only after it is created.
    std::unordered_map<Window, Known> known_;
    // Windows this connection has redirected, so they keep their contents while covered; the
    // server undoes it when they are destroyed or this connection closes.
    std::unordered_set<Window> redirected_;
};

}  // namespace kestrovane::media
