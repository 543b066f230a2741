/*
 * Repaints the parts of a grabbed frame that windows of one process cover with what lies beneath
 * them. Each pass lists the top-level windows bottom to top, decides which belong to the process,
 * and rebuilds every covered area from black, the wallpaper and the other windows in that order.
 * Ownership answers and redirections are remembered between frames and dropped once a window is no
 * longer listed as viewable. The lost flag is read between server requests so that the work ends
 * early when the connection goes.
 */
#include "capture/linux/own_windows.hpp"

#include <X11/Xatom.h>
#include <X11/extensions/Xcomposite.h>

#include <algorithm>
#include <cstring>

#include "kestrovane/core/log.hpp"
#include "kestrovane/x11/connection.hpp"
#include "kestrovane/x11/owners.hpp"
#include "kestrovane/x11/properties.hpp"

namespace kestrovane::media {

namespace {

constexpr const char* kTarget = "kestrovane_media::mac::capture::screen";
constexpr auto kRetryInterval = std::chrono::milliseconds(500);
// Twenty attempts 500 ms apart span about ten seconds. If none finds a window, apply() returns
// early for the rest of this object's life.
constexpr int kAttempts = 20;
// A window found not to be ours is asked again after this long: a window manager creates its
// frame before it moves the client window in.
constexpr auto kRecheckInterval = std::chrono::seconds(1);
// How deep beneath a top-level window its client is looked for (a window manager's frame, and
// the frame's inner window some managers add).
constexpr int kClientDepth = 2;

// Said once per process: every display capture would repeat it otherwise.
std::atomic<bool> g_said_missing{false};

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
    bool empty() const { return w <= 0 || h <= 0; }
};

// Rectangles that do not overlap give a zero or negative size, which empty() catches: spans 0 to
// 100 and 150 to 200 give a width of 100 - 150 = -50.
Rect intersect(const Rect& a, const Rect& b) {
    const int x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
    const int x1 = std::min(a.x + a.w, b.x + b.w), y1 = std::min(a.y + a.h, b.y + b.h);
    return {x0, y0, x1 - x0, y1 - y0};
}

}  // namespace

OwnWindowMask::OwnWindowMask(Display* d, const std::atomic<bool>& lost, std::int32_t pid)
    : d_(d),
      lost_(lost),
      pid_(pid),
      root_(DefaultRootWindow(d)),
      root_depth_(DefaultDepth(d, DefaultScreen(d))),
      net_wm_pid_(XInternAtom(d, "_NET_WM_PID", False)),
      root_pixmap_(XInternAtom(d, "_XROOTPMAP_ID", False)),
      attempts_left_(kAttempts) {
    int ignore = 0, major = 0, minor = 0;
    // Named window pixmaps came with version 0.2.
    available_ = XCompositeQueryExtension(d, &ignore, &ignore) &&
                 XCompositeQueryVersion(d, &major, &minor) && (major > 0 || minor >= 2);
    // The exchange lets only the first caller that finds the extension missing write the warning,
    // even with several captures starting at once.
    if (!available_ && !g_said_missing.exchange(true)) {
        KV_WARN(kTarget, "XComposite fehlt: eigene Fenster bleiben in der Bildschirmaufnahme");
    }
}

void OwnWindowMask::apply(const BgrxRows& rows, int origin_x, int origin_y, core::Instant now) {
    if (!available_ || lost_.load()) return;
    if (!found_) {
        if (!started_) {
            started_ = true;
            next_attempt_ = now + kRetryInterval;
        }
        // Frames that arrive before the next attempt is due return here without using up an
        // attempt or sending a request.
        if (attempts_left_ == 0 || now < next_attempt_) return;
        --attempts_left_;
    }
    const auto windows = stacking(now);
    const bool any_ours =
        std::any_of(windows.begin(), windows.end(), [](const TopLevel& t) { return t.ours; });
    if (!found_) {
        if (!any_ours) {
            // The clock is read again because the listing waits for the server; the full interval
            // then starts after a slow listing, not before it.
            next_attempt_ = core::Clock::now() + kRetryInterval;
            return;
        }
        // This is never reset, so from here on every frame lists the windows, even while none of
        // ours is mapped.
        found_ = true;
        KV_DEBUG(kTarget, "Eigene Fenster aus der Aufnahme ausgeschlossen");
    }
    for (const TopLevel& own : windows) {
        if (own.ours && !lost_.load()) paint_beneath(rows, origin_x, origin_y, own, windows);
    }
}

std::vector<OwnWindowMask::TopLevel> OwnWindowMask::stacking(core::Instant now) {
    std::vector<TopLevel> result;
    Window root_ret = 0, parent = 0;
    Window* raw = nullptr;
    unsigned int count = 0;
    x11::clear_error();
    // XQueryTree returns children in stacking order, bottom first, and paint_beneath() relies on
    // that. A failure gives an empty list, so nothing is painted in this frame, and the remembered
    // answers stay as they were.
    if (!XQueryTree(d_, root_, &root_ret, &parent, &raw, &count) || lost_.load()) return result;
    const x11::XPtr<Window> children(raw);
    std::unordered_map<Window, Known> still_there;
    for (unsigned int i = 0; i < count; ++i) {
        const Window w = children.get()[i];
        x11::clear_error();
        XWindowAttributes attr{};
        const bool ok = XGetWindowAttributes(d_, w, &attr) != 0;
        if (lost_.load()) return {};
        // A window can be destroyed between the listing and this query. Only that window is
        // skipped.
        if (!ok || x11::last_error() != 0) continue;
        // Input-only windows have no pixels, and an unmapped window has no pixmap that could be
        // named later.
        if (attr.map_state != IsViewable || attr.c_class == InputOnly) continue;
        // X reports the size without the border, while the named pixmap includes it: a window 800
        // wide with a border of 2 covers 804 pixels.
        TopLevel t{w,
                   attr.x,
                   attr.y,
                   attr.width + 2 * attr.border_width,
                   attr.height + 2 * attr.border_width,
                   false};
        auto it = known_.find(w);
        // An answer of "ours" is kept for as long as the window stays listed; the opposite one
        // expires. A window found foreign at 10.0 s is still taken as foreign at 10.6 s and asked
        // again from 11.0 s.
        if (it == known_.end() ||
            (!it->second.ours && now - it->second.checked >= kRecheckInterval)) {
            const bool ours = owned_by_us(w, kClientDepth);
            if (lost_.load()) return {};
            it = known_.insert_or_assign(w, Known{ours, now}).first;
        }
        t.ours = it->second.ours;
        // Recorded before the depth test below, so a window left out of the painting still keeps
        // its answer.
        still_there.emplace(w, it->second);
        // Another depth cannot be copied into the frame's layout; what lies beneath shows instead.
        if (!t.ours && attr.depth != root_depth_) continue;
        result.push_back(t);
    }
    // Keeping only the windows seen in this pass bounds the map, and it matters for correctness
    // too: X can give a destroyed window's id to a new one.
    known_ = std::move(still_there);
    std::erase_if(redirected_, [&](Window w) { return !known_.contains(w); });
    return result;
}

bool OwnWindowMask::owned_by_us(Window w, int depth_left) {
    const auto pid = x11::get_longs(d_, w, net_wm_pid_, XA_CARDINAL);
    // The first window on the way down that carries a process id decides, even if it names another
    // process; its children are then not looked at.
    if (!pid.empty()) return static_cast<std::int32_t>(pid.front()) == pid_;
    if (depth_left == 0 || lost_.load()) return false;
    Window root_ret = 0, parent = 0;
    Window* raw = nullptr;
    unsigned int count = 0;
    x11::clear_error();
    // A failed query counts as not ours, an answer that stacking() asks for again after the
    // recheck interval.
    if (!XQueryTree(d_, w, &root_ret, &parent, &raw, &count)) return false;
    const x11::XPtr<Window> children(raw);
    for (unsigned int i = 0; i < count; ++i) {
        if (owned_by_us(children.get()[i], depth_left - 1)) return true;
    }
    return false;
}

void OwnWindowMask::paint_beneath(const BgrxRows& rows, int origin_x, int origin_y,
                                  const TopLevel& own, const std::vector<TopLevel>& all) {
    const Rect frame{origin_x, origin_y, static_cast<int>(rows.width),
                     static_cast<int>(rows.height)};
    // Both rectangles are in root coordinates. Clipping to the frame here keeps all the writes
    // below inside rows.
    const Rect area = intersect({own.x, own.y, own.width, own.height}, frame);
    if (area.empty()) return;

    // The background first: black, then the wallpaper where there is one.
    for (int row = 0; row < area.h; ++row) {
        // Subtracting the origin turns root coordinates into frame coordinates: on a monitor
        // starting at x = 1920, a window at x = 2000 begins (2000 - 1920) * 4 = 320 bytes into the
        // row.
        std::memset(rows.row(static_cast<std::uint32_t>(area.y - origin_y + row)) +
                        static_cast<std::size_t>(area.x - origin_x) * 4,
                    0, static_cast<std::size_t>(area.w) * 4);
    }
    if (const auto wallpaper = x11::get_longs(d_, root_, root_pixmap_, XA_PIXMAP);
        !wallpaper.empty() && wallpaper.front() != 0) {
        Window ignore_root = 0;
        int px = 0, py = 0;
        unsigned int pw = 0, ph = 0, pb = 0, pd = 0;
        x11::clear_error();
        // The property may name a pixmap that no longer exists, which shows as an error here. The
        // depth has to match the root's because the pixels are copied without conversion.
        if (XGetGeometry(d_, wallpaper.front(), &ignore_root, &px, &py, &pw, &ph, &pb, &pd) &&
            x11::last_error() == 0 && static_cast<int>(pd) == root_depth_) {
            // The wallpaper's corner is taken as the root's corner, so root coordinates index it
            // directly. Whatever it does not reach stays black; it is not tiled.
            const Rect part = intersect(area, {0, 0, static_cast<int>(pw), static_cast<int>(ph)});
            if (!part.empty()) {
                (void)copy_area(wallpaper.front(), part.x, part.y, part.w, part.h, rows,
                                part.x - origin_x, part.y - origin_y);
            }
        }
    }
    // Then every other window over it, bottom to top, windows above ours included.
    for (const TopLevel& t : all) {
        if (t.ours || lost_.load()) continue;
        const Rect part = intersect(area, {t.x, t.y, t.width, t.height});
        if (part.empty()) continue;
        if (!redirected_.contains(t.id)) {
            // Automatic redirection leaves the screen as it was and gives the window an
            // off-screen copy that stays whole under ours.
            x11::clear_error();
            XCompositeRedirectWindow(d_, t.id, CompositeRedirectAutomatic);
            XSync(d_, False);
            // On an error the window is not recorded as redirected, so the next frame tries again.
            if (lost_.load() || x11::last_error() != 0) continue;
            redirected_.insert(t.id);
        }
        x11::clear_error();
        // The pixmap is named anew each time because the server allocates another one when the
        // window is resized or mapped again.
        const Pixmap pixmap = XCompositeNameWindowPixmap(d_, t.id);
        // The id is made up on the client side without a reply, so only a round trip shows whether
        // the pixmap exists. If it does not, there is nothing to free.
        XSync(d_, False);
        if (lost_.load() || x11::last_error() != 0) continue;
        (void)copy_area(pixmap, part.x - t.x, part.y - t.y, part.w, part.h, rows, part.x - origin_x,
                        part.y - origin_y);
        // This gives up only our name for the pixmap; the window keeps its contents.
        XFreePixmap(d_, pixmap);
    }
}

bool OwnWindowMask::copy_area(Drawable drawable, int sx, int sy, int w, int h, const BgrxRows& rows,
                              int dx, int dy) {
    x11::clear_error();
    // A rectangle reaching outside the drawable is an X error, for example when a window has
    // shrunk since it was listed. What was painted before then stays in place.
    const x11::ImagePtr part(XGetImage(d_, drawable, sx, sy, static_cast<unsigned int>(w),
                                       static_cast<unsigned int>(h), AllPlanes, ZPixmap));
    if (!part || lost_.load() || x11::last_error() != 0 || part->bits_per_pixel != 32) return false;
    for (int row = 0; row < h; ++row) {
        // Nothing is clipped here: the caller must pass a target area that lies inside rows.
        // Source and target advance by their own strides, as either may pad its rows.
        std::memcpy(
            rows.row(static_cast<std::uint32_t>(dy + row)) + static_cast<std::size_t>(dx) * 4,
            part->data +
                static_cast<std::size_t>(row) * static_cast<std::size_t>(part->bytes_per_line),
            static_cast<std::size_t>(w) * 4);
    }
    return true;
}

}  // namespace kestrovane::media
