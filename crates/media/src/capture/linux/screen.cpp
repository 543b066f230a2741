#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>
#include <utility>

#include "kestrovane/core/channel.hpp"
#include "kestrovane/core/log.hpp"
#include "kestrovane/media/convert.hpp"
#include "kestrovane/media/capture/pattern.hpp"
#include "kestrovane/media/capture/screen.hpp"
#include "capture/linux/x11.hpp"

namespace kestrovane::media {

namespace {

constexpr const char* kTarget = "kestrovane_media::mac::capture::screen";
constexpr auto kContentWait = std::chrono::seconds(5);
constexpr auto kStartWait = std::chrono::seconds(5);
constexpr auto kStopWait = std::chrono::seconds(2);

// Capture threads stuck in a dead X server are left to end by themselves, a few at most.
core::DetachBudget& hung_threads() {
    static core::DetachBudget budget(4);
    return budget;
}

std::string process_name(std::int32_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

std::vector<DisplayInfo> query_displays(Display* d) {
    std::vector<DisplayInfo> displays;
    const Window root = DefaultRootWindow(d);
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (XRRQueryExtension(d, &event_base, &error_base) && XRRQueryVersion(d, &major, &minor) &&
        (major > 1 || (major == 1 && minor >= 5))) {
        int count = 0;
        XRRMonitorInfo* monitors = XRRGetMonitors(d, root, True, &count);
        for (int i = 0; monitors != nullptr && i < count; ++i) {
            const XRRMonitorInfo& m = monitors[i];
            if (m.width <= 0 || m.height <= 0) continue;
            DisplayInfo info;
            if (char* name = XGetAtomName(d, m.name)) {
                info.name = name;
                XFree(name);
            }
            info.id = detail::display_id_for_name(info.name);
            info.x = m.x;
            info.y = m.y;
            info.width = static_cast<std::uint32_t>(m.width);
            info.height = static_cast<std::uint32_t>(m.height);
            info.primary = m.primary != 0;
            displays.push_back(std::move(info));
        }
        if (monitors != nullptr) XRRFreeMonitors(monitors);
    }
    if (displays.empty()) {
        // No RandR monitors: the whole X screen is the one display.
        DisplayInfo info;
        info.name = "default";
        info.id = detail::display_id_for_name(info.name);
        info.width = static_cast<std::uint32_t>(DisplayWidth(d, DefaultScreen(d)));
        info.height = static_cast<std::uint32_t>(DisplayHeight(d, DefaultScreen(d)));
        info.primary = true;
        displays.push_back(std::move(info));
    }
    // The main display first, the others in RandR's order.
    std::stable_partition(displays.begin(), displays.end(),
                          [](const DisplayInfo& di) { return di.primary; });
    return displays;
}

std::optional<WindowInfo> describe_window(Display* d, Window w, const x11::Atoms& atoms) {
    x11::clear_error();
    XWindowAttributes attr{};
    if (!XGetWindowAttributes(d, w, &attr) || x11::last_error() != 0) return std::nullopt;
    WindowInfo info;
    info.id = static_cast<std::uint32_t>(w);
    info.width = static_cast<std::uint32_t>(std::max(attr.width, 0));
    info.height = static_cast<std::uint32_t>(std::max(attr.height, 0));

    bool hidden = false;
    for (unsigned long s : x11::get_longs(d, w, atoms.net_wm_state, XA_ATOM)) {
        if (s == atoms.net_wm_state_hidden) hidden = true;
    }
    info.on_screen = attr.map_state == IsViewable && !hidden;
    const auto types = x11::get_longs(d, w, atoms.net_wm_window_type, XA_ATOM);
    info.normal = types.empty() || types.front() == atoms.net_wm_window_type_normal;

    if (auto title = x11::get_text(d, w, atoms.net_wm_name)) {
        info.title = std::move(*title);
        info.has_title = true;
    } else if (auto name = x11::get_text(d, w, XA_WM_NAME)) {
        info.title = std::move(*name);
        info.has_title = true;
    }
    if (const auto pid = x11::get_longs(d, w, atoms.net_wm_pid, XA_CARDINAL); !pid.empty()) {
        info.pid = static_cast<std::int32_t>(pid.front());
    }
    XClassHint hint{};
    if (XGetClassHint(d, w, &hint)) {
        if (hint.res_class != nullptr && *hint.res_class != '\0') {
            info.app = hint.res_class;
        } else if (hint.res_name != nullptr) {
            info.app = hint.res_name;
        }
        if (hint.res_name != nullptr) XFree(hint.res_name);
        if (hint.res_class != nullptr) XFree(hint.res_class);
    }
    if (info.app.empty() && info.pid > 0) info.app = process_name(info.pid);
    if (x11::last_error() != 0) return std::nullopt;  // the window went away meanwhile
    return info;
}

core::Result<ShareableContent> query_content() {
    auto conn = x11::open();
    if (!conn) return std::unexpected(std::move(conn.error()));
    Display* d = conn->get();
    const Window root = DefaultRootWindow(d);
    const auto atoms = x11::intern_atoms(d);
    ShareableContent content;
    content.displays = query_displays(d);

    // An EWMH window manager names its clients; without one, the X tree's mapped top-level
    // windows are the candidates.
    std::vector<Window> candidates;
    const auto check = x11::get_longs(d, root, atoms.net_supporting_wm_check, XA_WINDOW);
    const auto clients = x11::get_longs(d, root, atoms.net_client_list, XA_WINDOW);
    if (!check.empty() && !clients.empty()) {
        content.window_manager = true;
        candidates.assign(clients.begin(), clients.end());
    } else {
        Window root_ret = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(d, root, &root_ret, &parent, &children, &count)) {
            for (unsigned int i = 0; i < count; ++i) {
                x11::clear_error();
                XWindowAttributes attr{};
                if (XGetWindowAttributes(d, children[i], &attr) && x11::last_error() == 0 &&
                    attr.map_state == IsViewable && !attr.override_redirect &&
                    attr.c_class == InputOutput) {
                    candidates.push_back(children[i]);
                }
            }
            if (children != nullptr) XFree(children);
        }
    }
    for (Window w : candidates) {
        if (auto info = describe_window(d, w, atoms)) content.windows.push_back(std::move(*info));
    }
    return content;
}

// ---- capture thread ----------------------------------------------------------------------

// One shared-memory (or, without MIT-SHM, plain) image that frames are read into.
class Grabber {
public:
    Grabber(const Grabber&) = delete;
    Grabber& operator=(const Grabber&) = delete;
    ~Grabber() { release(); }

    static core::Result<std::unique_ptr<Grabber>> create(Display* d, Visual* visual, int depth,
                                                         std::uint32_t width, std::uint32_t height,
                                                         bool use_shm) {
        // Frames are read as 32-bit BGRX rows; any other layout would be misread (and read past
        // the image's rows), so it is refused before anything is set up.
        if (!readable(d, visual, depth)) return std::unexpected(unsupported(depth));
        auto g = std::unique_ptr<Grabber>(new Grabber(d, visual, depth, width, height));
        if (use_shm) {
            if (auto ok = g->attach(); !ok) {
                // A server that cannot reach our memory (another IPC namespace, a display reached
                // over the network) still answers plain image requests: slower, but the capture
                // works.
                KV_DEBUG(kTarget, "Bildschirmaufnahme ohne gemeinsamen Speicher: {}",
                         ok.error().full_text());
                g->release();
            }
        }
        return g;
    }

    // Reads a width×height area at (x, y) of `drawable`; false on an X error.
    bool grab(Drawable drawable, int x, int y) {
        x11::clear_error();
        if (shm_image_ != nullptr) {
            if (!XShmGetImage(display_, drawable, shm_image_, x, y, AllPlanes)) return false;
            return x11::last_error() == 0;
        }
        if (plain_image_ != nullptr) XDestroyImage(plain_image_);
        plain_image_ = XGetImage(display_, drawable, x, y, width_, height_, AllPlanes, ZPixmap);
        return plain_image_ != nullptr && x11::last_error() == 0 && bgrx(plain_image_) &&
               static_cast<std::size_t>(plain_image_->bytes_per_line) >= std::size_t{width_} * 4;
    }

    XImage* image() const { return shm_image_ != nullptr ? shm_image_ : plain_image_; }
    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }

private:
    Grabber(Display* d, Visual* visual, int depth, std::uint32_t width, std::uint32_t height)
        : display_(d), visual_(visual), depth_(depth), width_(width), height_(height) {}

    // The one pixel layout capture reads: 32 bits per pixel, bytes blue, green, red, unused.
    static bool bgrx(const XImage* im) {
        return im->bits_per_pixel == 32 && im->byte_order == LSBFirst && im->red_mask == 0xFF0000 &&
               im->green_mask == 0x00FF00 && im->blue_mask == 0x0000FF;
    }

    // What an image of this visual and depth will look like, known before any is fetched.
    static bool readable(Display* d, const Visual* visual, int depth) {
        if (visual == nullptr || ImageByteOrder(d) != LSBFirst || visual->red_mask != 0xFF0000 ||
            visual->green_mask != 0x00FF00 || visual->blue_mask != 0x0000FF) {
            return false;
        }
        int count = 0;
        XPixmapFormatValues* formats = XListPixmapFormats(d, &count);
        bool bits32 = false;
        for (int i = 0; formats != nullptr && i < count; ++i) {
            if (formats[i].depth == depth) bits32 = formats[i].bits_per_pixel == 32;
        }
        if (formats != nullptr) XFree(formats);
        return bits32;
    }

    static core::Error unsupported(int depth) {
        return core::Error("Pixelformat des Bildschirms nicht unterstützt (Tiefe " +
                           std::to_string(depth) + ")");
    }

    core::Result<void> attach() {
        shm_image_ = XShmCreateImage(display_, visual_, static_cast<unsigned>(depth_), ZPixmap,
                                     nullptr, &shm_, width_, height_);
        if (shm_image_ == nullptr) return core::fail("XShmCreateImage fehlgeschlagen");
        const XImage* im = shm_image_;
        if (!bgrx(im)) return std::unexpected(unsupported(depth_));
        const std::size_t bytes = static_cast<std::size_t>(im->bytes_per_line) * height_;
        shm_.shmid = shmget(IPC_PRIVATE, std::max<std::size_t>(bytes, 1), IPC_CREAT | 0600);
        if (shm_.shmid < 0) return core::fail(std::string("shmget: ") + std::strerror(errno));
        shm_.shmaddr = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
        if (shm_.shmaddr == reinterpret_cast<char*>(-1)) {
            shm_.shmaddr = nullptr;
            shmctl(shm_.shmid, IPC_RMID, nullptr);
            return core::fail(std::string("shmat: ") + std::strerror(errno));
        }
        shm_image_->data = shm_.shmaddr;
        shm_.readOnly = False;
        x11::clear_error();
        const bool attached = XShmAttach(display_, &shm_) != 0;
        XSync(display_, False);
        // The segment disappears once both sides have detached.
        shmctl(shm_.shmid, IPC_RMID, nullptr);
        if (!attached || x11::last_error() != 0) return core::fail("XShmAttach fehlgeschlagen");
        attached_ = true;
        return {};
    }

    // Frees everything; the grabber then reads with plain image requests.
    void release() {
        if (attached_) {
            XShmDetach(display_, &shm_);
            XSync(display_, False);
            attached_ = false;
        }
        if (shm_image_ != nullptr) {
            shm_image_->data = nullptr;
            XDestroyImage(shm_image_);
            shm_image_ = nullptr;
        }
        if (shm_.shmaddr != nullptr) shmdt(shm_.shmaddr);
        shm_ = XShmSegmentInfo{};
        if (plain_image_ != nullptr) XDestroyImage(plain_image_);
        plain_image_ = nullptr;
    }

    Display* display_;
    Visual* visual_;
    int depth_;
    std::uint32_t width_, height_;
    XShmSegmentInfo shm_{};
    XImage* shm_image_ = nullptr;
    XImage* plain_image_ = nullptr;
    bool attached_ = false;
};

// Blends the pointer (premultiplied ARGB) into an image whose top-left corner lies at
// (origin_x, origin_y) on the root window.
void draw_cursor(Display* d, XImage* image, int origin_x, int origin_y, std::uint32_t width,
                 std::uint32_t height) {
    XFixesCursorImage* cursor = XFixesGetCursorImage(d);
    if (cursor == nullptr) return;
    const int left = cursor->x - cursor->xhot - origin_x;
    const int top = cursor->y - cursor->yhot - origin_y;
    for (int cy = 0; cy < cursor->height; ++cy) {
        const int y = top + cy;
        if (y < 0 || y >= static_cast<int>(height)) continue;
        auto* row = reinterpret_cast<std::uint8_t*>(image->data) +
                    static_cast<std::size_t>(y) * image->bytes_per_line;
        for (int cx = 0; cx < cursor->width; ++cx) {
            const int x = left + cx;
            if (x < 0 || x >= static_cast<int>(width)) continue;
            const auto argb = static_cast<std::uint32_t>(cursor->pixels[cy * cursor->width + cx]);
            const std::uint32_t a = argb >> 24;
            if (a == 0) continue;
            std::uint8_t* px = row + static_cast<std::size_t>(x) * 4;
            for (int c = 0; c < 3; ++c) {
                const std::uint32_t s = (argb >> (8 * c)) & 0xFF;
                px[c] = static_cast<std::uint8_t>(
                    std::min<std::uint32_t>(255, s + (px[c] * (255 - a) + 127) / 255));
            }
        }
    }
    XFree(cursor);
}

struct Target {
    bool is_window = false;
    Window window = 0;
    DisplayInfo display;
    std::uint32_t source_width = 0, source_height = 0;
};

struct StartReport {
    enum Kind { Ok, Register, Failed } kind = Ok;
    std::string text;
};

}  // namespace

struct ScreenCapture::Shared {
    std::atomic<bool> running{true};
    std::atomic<bool> connection_lost{false};
    std::mutex mutex;
    std::condition_variable ended_cv;
    bool ended = false;

    void mark_ended() {
        {
            std::lock_guard lock(mutex);
            ended = true;
        }
        ended_cv.notify_all();
    }
    bool wait_ended(core::Instant until) {
        std::unique_lock lock(mutex);
        return ended_cv.wait_until(lock, until, [&] { return ended; });
    }
};

namespace {

void capture_loop(Target target, CaptureConfig config, std::uint32_t out_w, std::uint32_t out_h,
                  FrameSink sink, std::shared_ptr<ScreenCapture::Shared> shared,
                  core::Sender<StartReport> started) {
    auto report = [&](StartReport::Kind kind, std::string text) {
        (void)started.try_send(StartReport{kind, std::move(text)});
        started.reset();
    };
    auto conn = x11::open(&shared->connection_lost);
    if (!conn) return report(StartReport::Failed, conn.error().full_text());
    Display* d = conn->get();
    const Window root = DefaultRootWindow(d);
    int ignore = 0;
    const bool use_shm = XShmQueryExtension(d) != 0;
    int fixes_event = 0, fixes_error = 0;
    const bool use_fixes = XFixesQueryExtension(d, &fixes_event, &fixes_error) != 0;
    bool use_composite = false;

    Visual* visual = DefaultVisual(d, DefaultScreen(d));
    int depth = DefaultDepth(d, DefaultScreen(d));
    std::uint32_t sw = target.source_width, sh = target.source_height;
    int border = 0;
    if (target.is_window) {
        x11::clear_error();
        XWindowAttributes attr{};
        if (!XGetWindowAttributes(d, target.window, &attr) || x11::last_error() != 0) {
            return report(StartReport::Failed, "Fenster nicht mehr verfügbar");
        }
        visual = attr.visual;
        depth = attr.depth;
        sw = static_cast<std::uint32_t>(std::max(attr.width, 1));
        sh = static_cast<std::uint32_t>(std::max(attr.height, 1));
        border = attr.border_width;
        int major = 0, minor = 0;
        if (XCompositeQueryExtension(d, &ignore, &ignore) &&
            XCompositeQueryVersion(d, &major, &minor) && (major > 0 || minor >= 2)) {
            // Automatic redirection keeps the window on screen as before and gives it an off-screen
            // copy that stays whole when other windows cover it. Undone when this connection
            // closes.
            x11::clear_error();
            XCompositeRedirectWindow(d, target.window, CompositeRedirectAutomatic);
            XSync(d, False);
            use_composite = x11::last_error() == 0;
        }
    }
    auto grabber = Grabber::create(d, visual, depth, sw, sh, use_shm);
    if (!grabber) return report(StartReport::Register, grabber.error().full_text());
    auto pool = PixelBufferPool::create(PixelFormat::BGRA, out_w, out_h);
    if (!pool) return report(StartReport::Register, pool.error().full_text());
    report(StartReport::Ok, {});

    const auto period = pattern_period(config.fps);
    core::Instant deadline = core::Clock::now();
    bool warned = false;
    core::Instant next_monitor_check = core::Clock::now() + std::chrono::seconds(1);
    auto stopped_by_system = [&](const std::string& why) {
        if (!warned) KV_WARN(kTarget, "Bildschirmaufnahme gestoppt: {}", why);
        warned = true;
    };
    while (shared->running.load()) {
        if (shared->connection_lost.load()) {
            stopped_by_system("X-Verbindung verloren");
            break;
        }
        bool have_frame = false;
        int origin_x = target.display.x, origin_y = target.display.y;
        if (target.is_window) {
            x11::clear_error();
            XWindowAttributes attr{};
            if (!XGetWindowAttributes(d, target.window, &attr) || x11::last_error() != 0) {
                stopped_by_system("Fenster geschlossen");
                break;
            }
            const auto w = static_cast<std::uint32_t>(std::max(attr.width, 1));
            const auto h = static_cast<std::uint32_t>(std::max(attr.height, 1));
            if (w != (*grabber)->width() || h != (*grabber)->height()) {
                auto resized = Grabber::create(d, attr.visual, attr.depth, w, h, use_shm);
                if (resized) grabber = std::move(resized);
            }
            border = attr.border_width;
            if (attr.map_state == IsViewable && w == (*grabber)->width() &&
                h == (*grabber)->height()) {
                if (use_composite) {
                    x11::clear_error();
                    const Pixmap pixmap = XCompositeNameWindowPixmap(d, target.window);
                    have_frame = x11::last_error() == 0 && (*grabber)->grab(pixmap, border, border);
                    XFreePixmap(d, pixmap);
                } else {
                    have_frame = (*grabber)->grab(target.window, 0, 0);
                }
                Window child = 0;
                XTranslateCoordinates(d, target.window, root, 0, 0, &origin_x, &origin_y, &child);
            }
        } else {
            // Monitors change (resolution, arrangement, unplugging): look again once a second.
            const auto now = core::Clock::now();
            if (now >= next_monitor_check) {
                next_monitor_check = now + std::chrono::seconds(1);
                const auto displays = query_displays(d);
                auto it =
                    std::find_if(displays.begin(), displays.end(),
                                 [&](const DisplayInfo& di) { return di.id == target.display.id; });
                if (it == displays.end()) {
                    stopped_by_system("Bildschirm nicht mehr verfügbar");
                    break;
                }
                if (it->width != (*grabber)->width() || it->height != (*grabber)->height()) {
                    auto resized =
                        Grabber::create(d, visual, depth, it->width, it->height, use_shm);
                    if (resized) grabber = std::move(resized);
                }
                target.display = *it;
            }
            if (target.display.width == (*grabber)->width() &&
                target.display.height == (*grabber)->height()) {
                have_frame = (*grabber)->grab(root, target.display.x, target.display.y);
            }
            if (!have_frame) next_monitor_check = now;
        }
        if (have_frame && config.show_cursor && use_fixes) {
            draw_cursor(d, (*grabber)->image(), origin_x, origin_y, (*grabber)->width(),
                        (*grabber)->height());
        }
        if (have_frame) {
            if (auto buffer = pool->acquire()) {
                const XImage* im = (*grabber)->image();
                scale_bgrx_fit(reinterpret_cast<const std::uint8_t*>(im->data),
                               static_cast<std::size_t>(im->bytes_per_line), (*grabber)->width(),
                               (*grabber)->height(), buffer->plane_data(0),
                               buffer->bytes_per_row(0), out_w, out_h);
                sink.push(CapturedFrame{std::move(*buffer), core::Clock::now()});
            }
        }
        const auto step = detail::pattern_next_step(deadline, period, core::Clock::now());
        if (step.sleep) std::this_thread::sleep_until(step.deadline);
        deadline = step.deadline;
    }
    grabber->reset();
}

}  // namespace

namespace detail {
std::uint32_t display_id_for_name(const std::string& name) {
    // FNV-1a: stable across runs and machines for the same monitor name.
    std::uint32_t h = 2166136261u;
    for (unsigned char c : name) {
        h ^= c;
        h *= 16777619u;
    }
    return h;
}
}  // namespace detail

core::Result<ShareableContent> shareable_content() {
    // The query runs on its own thread so that a stalled X server costs the caller at most the
    // wait; a late answer goes nowhere.
    auto [tx, rx] = core::bounded<core::Result<ShareableContent>>(1);
    try {
        std::thread([tx = std::move(tx)]() mutable {
            (void)tx.try_send(query_content());
        }).detach();
    } catch (const std::system_error& e) {
        return core::fail(std::string("ScreenCaptureKit: ") + e.what());
    }
    auto answer = rx.recv_for(kContentWait);
    if (!answer) return core::fail("ScreenCaptureKit antwortet nicht");
    if (!*answer) return core::fail("ScreenCaptureKit: " + answer->error().full_text());
    return std::move(**answer);
}

bool window_eligible(const WindowInfo& window) {
    return window.normal && window.on_screen && window.width >= 120 && window.height >= 80 &&
           !window.app.empty() &&
           (window.pid == 0 || window.pid != static_cast<std::int32_t>(getpid()));
}

std::pair<std::uint32_t, std::uint32_t> display_pixel_size(const DisplayInfo& display) {
    return {display.width, display.height};
}

std::pair<std::uint32_t, std::uint32_t> fit_output_size(double sw, double sh, std::uint32_t box_w,
                                                        std::uint32_t box_h) {
    const double kw = box_w / sw;
    const double kh = box_h / sh;
    // min() that ignores a NaN operand.
    double k = std::isnan(kw) ? kh : (std::isnan(kh) ? kw : std::min(kw, kh));
    auto side = [&](double s) {
        double v = std::round(s * k);
        std::uint32_t n = 0;
        if (std::isfinite(v) && v > 0)
            n = v >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(v);
        n = std::max<std::uint32_t>(n, 2);
        return n & ~1u;
    };
    return {side(sw), side(sh)};
}

bool screen_capture_access() {
    // Asked on every render of the UI: an answer is reused for a second instead of opening a
    // connection each time.
    static std::mutex mutex;
    static core::Instant checked_at{};
    static bool checked = false;
    static bool granted = false;
    static std::string display_name;
    std::lock_guard lock(mutex);
    const auto now = core::Clock::now();
    const char* env = std::getenv("DISPLAY");
    const std::string name = env != nullptr ? env : "";
    if (!checked || name != display_name || now - checked_at >= std::chrono::seconds(1)) {
        granted = static_cast<bool>(x11::open());
        checked = true;
        checked_at = now;
        display_name = name;
    }
    return granted;
}
bool request_screen_capture_access() { return screen_capture_access(); }

core::Result<ScreenCapture> ScreenCapture::start(const core::SourceId& source,
                                                 const CaptureConfig& config, FrameSink sink) {
    auto content = shareable_content();
    if (!content) return std::unexpected(std::move(content.error()));

    Target target;
    if (const auto* display = source.get_if<core::SourceId::Display>()) {
        auto it = std::find_if(content->displays.begin(), content->displays.end(),
                               [&](const DisplayInfo& di) { return di.id == display->id; });
        if (it == content->displays.end()) return core::fail("Bildschirm nicht mehr verfügbar");
        target.display = *it;
        std::tie(target.source_width, target.source_height) = display_pixel_size(*it);
    } else if (const auto* window = source.get_if<core::SourceId::Window>()) {
        auto it = std::find_if(content->windows.begin(), content->windows.end(),
                               [&](const WindowInfo& wi) { return wi.id == window->id; });
        if (it == content->windows.end()) {
            it = std::find_if(
                content->windows.begin(), content->windows.end(), [&](const WindowInfo& wi) {
                    return window_eligible(wi) && !wi.app.empty() && wi.app == window->app &&
                           wi.has_title && wi.title == window->title;
                });
        }
        if (it == content->windows.end()) return core::fail("Fenster nicht mehr verfügbar");
        target.is_window = true;
        target.window = it->id;
        target.source_width = it->width;
        target.source_height = it->height;
    } else {
        return core::fail("Keine Bildschirmquelle");
    }

    const auto [out_w, out_h] =
        fit_output_size(target.source_width, target.source_height, config.width, config.height);
    ScreenCapture capture;
    capture.shared_ = std::make_shared<Shared>();
    capture.width_ = out_w;
    capture.height_ = out_h;
    auto [started_tx, started_rx] = core::bounded<StartReport>(1);
    auto thread = core::spawn_named(
        "kestrovane-screen", [target, config, out_w, out_h, sink = std::move(sink),
                              shared = capture.shared_, started = std::move(started_tx)]() mutable {
            auto keep = shared;
            capture_loop(std::move(target), config, out_w, out_h, std::move(sink),
                         std::move(shared), std::move(started));
            keep->mark_ended();
        });
    if (!thread) return std::unexpected(std::move(thread.error()));
    auto answer = started_rx.recv_for(kStartWait);
    if (!answer || answer->kind != StartReport::Ok) {
        capture.shared_->running.store(false);
        if (!answer && answer.error() == core::RecvError::Timeout) {
            // Stalled in the X server; it ends by itself if it ever gets an answer.
            if (!hung_threads().detach(*thread)) thread->join();
            return core::fail(
                "Aufnahme startet nicht (Berechtigung für Bildschirmaufnahme fehlt?)");
        }
        thread->join();
        if (!answer)
            return core::fail(
                "Aufnahme startet nicht (Berechtigung für Bildschirmaufnahme fehlt?)");
        if (answer->kind == StartReport::Register) {
            return std::unexpected(core::Error(answer->text).context("Ausgabe registrieren"));
        }
        return core::fail("Aufnahme konnte nicht starten: " + answer->text);
    }
    capture.thread_ = std::move(*thread);
    capture.running_ = true;
    KV_INFO(kTarget, "Bildschirmaufnahme läuft: {}×{} @ {} FPS", out_w, out_h, config.fps);
    return capture;
}

ScreenCapture::ScreenCapture(ScreenCapture&& other) noexcept
    : shared_(std::move(other.shared_)),
      thread_(std::move(other.thread_)),
      running_(std::exchange(other.running_, false)),
      width_(other.width_),
      height_(other.height_) {}

ScreenCapture& ScreenCapture::operator=(ScreenCapture&& other) noexcept {
    if (this != &other) {
        stop();
        shared_ = std::move(other.shared_);
        thread_ = std::move(other.thread_);
        running_ = std::exchange(other.running_, false);
        width_ = other.width_;
        height_ = other.height_;
    }
    return *this;
}

ScreenCapture::~ScreenCapture() { stop(); }

void ScreenCapture::stop() {
    if (!running_ || !shared_) return;
    running_ = false;
    shared_->running.store(false);
    if (!thread_.joinable()) return;
    // Wait for the thread to finish its frame, at most 2 s; a thread stuck in the X server is
    // left to end by itself.
    if (shared_->wait_ended(core::Clock::now() + kStopWait)) {
        thread_.join();
    } else {
        if (!hung_threads().detach(thread_)) thread_.join();
    }
}

}  // namespace kestrovane::media
