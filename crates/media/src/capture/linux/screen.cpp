#include "kestrovane/media/capture/screen.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xfixes.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "capture/linux/grabber.hpp"
#include "capture/linux/own_windows.hpp"
#include "capture/linux/screen_content.hpp"
#include "capture/linux/server_frames.hpp"
#include "common/serial_worker.hpp"
#include "common/stop_sleep.hpp"
#include "kestrovane/core/channel.hpp"
#include "kestrovane/core/log.hpp"
#include "kestrovane/media/capture/pattern.hpp"
#include "kestrovane/media/convert.hpp"
#include "kestrovane/x11/connection.hpp"

namespace kestrovane::media {

namespace {

constexpr const char* kTarget = "kestrovane_media::mac::capture::screen";
constexpr auto kContentWait = std::chrono::seconds(5);
constexpr auto kStartWait = std::chrono::seconds(5);
constexpr auto kStopWait = std::chrono::seconds(2);
constexpr auto kMonitorCheckInterval = std::chrono::seconds(1);
// Failed grabs in a row after which the X server no longer writes display frames itself.
constexpr int kDirectMissLimit = 3;
// The smallest window offered as a source.
constexpr std::uint32_t kMinWindowWidth = 120;
constexpr std::uint32_t kMinWindowHeight = 80;
// Capture threads stuck in a dead X server are given up after their wait, a few at most; past
// that, stopping waits for them.
constexpr std::size_t kStuckCaptureLimit = 4;

core::DetachBudget& stuck_captures() {
    static core::DetachBudget budget(kStuckCaptureLimit);
    return budget;
}

// The content listing runs on one thread of its own, so that a stalled X server costs a caller
// at most its wait. A listing that outlives its caller's wait marks the server stuck: until it
// returns, further calls fail at once instead of queueing behind it.
struct ListingState {
    std::mutex mutex;
    // Guarded by mutex: listings still running whose caller gave up waiting for them.
    std::size_t overdue = 0;
};

// One call's listing, as the caller and the worker see it. Guarded by ListingState::mutex.
struct ListingTicket {
    bool done = false;       // the worker is through with it
    bool abandoned = false;  // its caller stopped waiting first
};

struct ContentLister {
    // Shared with the jobs: one stuck at the program's exit outlives the lister.
    const std::shared_ptr<ListingState> state = std::make_shared<ListingState>();
    SerialWorker worker{"kestrovane-screen-list"};  // last, so its thread ends first
};

ContentLister& content_lister() {
    static ContentLister lister;
    return lister;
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

void capture_loop(const std::stop_token& stop, Target target, const CaptureConfig& config,
                  std::uint32_t out_w, std::uint32_t out_h, FrameSink sink,
                  core::Sender<StartReport> started) {
    auto report = [&](StartReport::Kind kind, std::string text) {
        (void)started.try_send(StartReport{kind, std::move(text)});
        started.reset();
    };
    // Set by Xlib's exit handler when the server goes away; from then on the connection may only
    // be closed, as Xlib has torn its state down. Outlives the connection.
    std::atomic<bool> lost{false};
    auto conn = x11::open(&lost);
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
    // A display capture leaves this program's own windows out of its picture.
    std::optional<OwnWindowMask> own_windows;
    if (!target.is_window) own_windows.emplace(d, lost, static_cast<std::int32_t>(getpid()));
    if (lost.load()) return report(StartReport::Failed, "X-Verbindung verloren");
    // A display goes to the compositor at its own size, written by the server straight into the
    // buffer that is handed on: the compositor scales it anyway, and so no pixel of a 4K screen
    // is copied or filtered twice. Without that the grabber's image is copied into the pool.
    std::unique_ptr<ServerWrittenFrames> direct;
    auto make_direct = [&](std::uint32_t w, std::uint32_t h) {
        auto made = ServerWrittenFrames::create(d, lost, visual, depth, w, h);
        if (!made) {
            KV_DEBUG(kTarget, "Bildschirmaufnahme mit Kopie: {}", made.error().full_text());
            return std::unique_ptr<ServerWrittenFrames>();
        }
        return std::move(*made);
    };
    if (!target.is_window) direct = make_direct(sw, sh);
    // Grabs the server failed in a row. One fails while the display changes size under it (the
    // next monitor check follows at once); several in a row mean the server will not do it.
    int direct_misses = 0;
    // While the server writes the frames, the grabber stands by for the classic way without a
    // shared image of its own (a 4K one is 33 MB).
    auto grabber = Grabber::create(d, lost, visual, depth, sw, sh, use_shm && !direct);
    if (!grabber) return report(StartReport::Register, grabber.error().full_text());
    auto pool = PixelBufferPool::create(PixelFormat::BGRA, out_w, out_h);
    if (!pool) return report(StartReport::Register, pool.error().full_text());
    report(StartReport::Ok, {});

    const auto period = pattern_period(config.fps);
    core::Instant deadline = core::Clock::now();
    bool warned = false;
    core::Instant next_monitor_check = core::Clock::now() + kMonitorCheckInterval;
    auto stopped_by_system = [&](const std::string& why) {
        if (!warned) KV_WARN(kTarget, "Bildschirmaufnahme gestoppt: {}", why);
        warned = true;
    };
    // Checked after every request that waits for the server: the I/O error shows there first.
    auto connection_lost = [&] {
        if (!lost.load()) return false;
        stopped_by_system("X-Verbindung verloren");
        return true;
    };
    while (!stop.stop_requested()) {
        if (connection_lost()) break;
        bool have_frame = false;
        BgrxRows rows;
        std::optional<PixelBuffer> ready;  // a frame already in its pooled buffer
        int origin_x = target.display.x, origin_y = target.display.y;
        if (target.is_window) {
            x11::clear_error();
            XWindowAttributes attr{};
            const bool alive = XGetWindowAttributes(d, target.window, &attr) != 0;
            if (connection_lost()) break;
            if (!alive || x11::last_error() != 0) {
                stopped_by_system("Fenster geschlossen");
                break;
            }
            const auto w = static_cast<std::uint32_t>(std::max(attr.width, 1));
            const auto h = static_cast<std::uint32_t>(std::max(attr.height, 1));
            if (w != (*grabber)->width() || h != (*grabber)->height()) {
                auto resized = Grabber::create(d, lost, attr.visual, attr.depth, w, h, use_shm);
                if (resized) grabber = std::move(resized);
                if (connection_lost()) break;
            }
            border = attr.border_width;
            if (attr.map_state == IsViewable && w == (*grabber)->width() &&
                h == (*grabber)->height()) {
                if (use_composite) {
                    x11::clear_error();
                    const Pixmap pixmap = XCompositeNameWindowPixmap(d, target.window);
                    have_frame = x11::last_error() == 0 && (*grabber)->grab(pixmap, border, border);
                    if (connection_lost()) break;
                    XFreePixmap(d, pixmap);
                } else {
                    have_frame = (*grabber)->grab(target.window, 0, 0);
                    if (connection_lost()) break;
                }
                Window child = 0;
                XTranslateCoordinates(d, target.window, root, 0, 0, &origin_x, &origin_y, &child);
                if (connection_lost()) break;
            }
        } else {
            // Monitors change (resolution, arrangement, unplugging): look again once a second.
            const auto now = core::Clock::now();
            if (now >= next_monitor_check) {
                next_monitor_check = now + kMonitorCheckInterval;
                const auto displays = query_displays(d);
                if (connection_lost()) break;
                auto it =
                    std::find_if(displays.begin(), displays.end(),
                                 [&](const DisplayInfo& di) { return di.id == target.display.id; });
                if (it == displays.end()) {
                    stopped_by_system("Bildschirm nicht mehr verfügbar");
                    break;
                }
                if (it->width != (*grabber)->width() || it->height != (*grabber)->height()) {
                    // The frames follow the display's new size.
                    if (direct) direct = make_direct(it->width, it->height);
                    if (connection_lost()) break;
                    auto resized = Grabber::create(d, lost, visual, depth, it->width, it->height,
                                                   use_shm && !direct);
                    if (resized) grabber = std::move(resized);
                    if (connection_lost()) break;
                    if (auto resized_pool =
                            PixelBufferPool::create(PixelFormat::BGRA, it->width, it->height))
                        pool = std::move(resized_pool);
                }
                target.display = *it;
            }
            if (direct) {
                auto written = direct->grab(root, target.display.x, target.display.y);
                if (connection_lost()) break;
                if (written) {
                    rows = {written->plane_data(0), written->bytes_per_row(0), written->width(),
                            written->height()};
                    ready = std::move(*written);
                    have_frame = true;
                    direct_misses = 0;
                } else if (direct->broken()) {
                    // The connection broke under our own request, which Xlib has not seen: it
                    // is marked lost here, so that nothing more is sent.
                    lost.store(true);
                    (void)connection_lost();
                    break;
                } else if (direct->refused() || ++direct_misses >= kDirectMissLimit) {
                    // Say why once and go on the classic way.
                    KV_DEBUG(kTarget, "Bildschirmaufnahme mit Kopie: {}",
                             written.error().full_text());
                    direct.reset();
                    auto classic = Grabber::create(d, lost, visual, depth, target.display.width,
                                                   target.display.height, use_shm);
                    if (classic) grabber = std::move(classic);
                    if (connection_lost()) break;
                }
            }
            if (!direct && target.display.width == (*grabber)->width() &&
                target.display.height == (*grabber)->height()) {
                have_frame = (*grabber)->grab(root, target.display.x, target.display.y);
                if (connection_lost()) break;
                if (have_frame) rows = (*grabber)->rows();
            }
            if (have_frame) {
                own_windows->apply(rows, target.display.x, target.display.y, now);
                if (connection_lost()) break;
            }
            if (!have_frame) next_monitor_check = now;
        }
        if (have_frame && target.is_window) rows = (*grabber)->rows();
        if (have_frame && config.show_cursor && use_fixes) {
            draw_cursor(d, rows, origin_x, origin_y);
            if (connection_lost()) break;
        }
        if (have_frame && ready) {
            sink.push(CapturedFrame{std::move(*ready), core::Clock::now()});
        } else if (have_frame) {
            if (auto buffer = pool->acquire()) {
                scale_bgrx_fit(rows.data, rows.stride, rows.width, rows.height,
                               buffer->plane_data(0), buffer->bytes_per_row(0), pool->width(),
                               pool->height());
                sink.push(CapturedFrame{std::move(*buffer), core::Clock::now()});
            }
        }
        const auto step = detail::pattern_next_step(deadline, period, core::Clock::now());
        if (step.sleep && !sleep_until(stop, step.deadline)) break;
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
    ContentLister& lister = content_lister();
    const std::shared_ptr<ListingState> state = lister.state;
    {
        std::lock_guard lock(state->mutex);
        if (state->overdue > 0) return core::fail("ScreenCaptureKit antwortet nicht");
    }
    auto ticket = std::make_shared<ListingTicket>();
    auto [tx, rx] = core::bounded<core::Result<ShareableContent>>(1);
    auto posted = lister.worker.post([state, ticket, tx = std::move(tx)]() mutable {
        bool abandoned = false;
        {
            std::lock_guard lock(state->mutex);
            abandoned = ticket->abandoned;
        }
        // A late answer goes nowhere; one nobody waits for any more is not asked for at all.
        if (!abandoned) (void)tx.try_send(query_content());
        std::lock_guard lock(state->mutex);
        ticket->done = true;
        if (ticket->abandoned) --state->overdue;
    });
    if (!posted) return core::fail("ScreenCaptureKit: " + posted.error().full_text());
    auto answer = rx.recv_for(kContentWait);
    if (!answer) {
        std::lock_guard lock(state->mutex);
        if (!ticket->done) {
            ticket->abandoned = true;
            ++state->overdue;
        }
        return core::fail("ScreenCaptureKit antwortet nicht");
    }
    if (!*answer) return core::fail("ScreenCaptureKit: " + answer->error().full_text());
    return std::move(**answer);
}

bool window_eligible(const WindowInfo& window) {
    return window.normal_layer && window.on_screen && window.width >= kMinWindowWidth &&
           window.height >= kMinWindowHeight && !window.app.empty() &&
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
    const auto content = KV_TRY(shareable_content());

    Target target;
    if (const auto* display = source.get_if<core::SourceId::Display>()) {
        auto it = std::find_if(content.displays.begin(), content.displays.end(),
                               [&](const DisplayInfo& di) { return di.id == display->id; });
        if (it == content.displays.end()) return core::fail("Bildschirm nicht mehr verfügbar");
        target.display = *it;
        std::tie(target.source_width, target.source_height) = display_pixel_size(*it);
    } else if (const auto* window = source.get_if<core::SourceId::Window>()) {
        auto it = std::find_if(content.windows.begin(), content.windows.end(),
                               [&](const WindowInfo& wi) { return wi.id == window->id; });
        if (it == content.windows.end()) {
            it = std::find_if(
                content.windows.begin(), content.windows.end(), [&](const WindowInfo& wi) {
                    return window_eligible(wi) && !wi.app.empty() && wi.app == window->app &&
                           wi.has_title && wi.title == window->title;
                });
        }
        if (it == content.windows.end()) return core::fail("Fenster nicht mehr verfügbar");
        target.is_window = true;
        target.window = it->id;
        target.source_width = it->width;
        target.source_height = it->height;
    } else {
        return core::fail("Keine Bildschirmquelle");
    }

    // A display is handed on at its own size (the compositor scales it into the output); a
    // window is scaled into the box here.
    const auto [out_w, out_h] = target.is_window
                                    ? fit_output_size(target.source_width, target.source_height,
                                                      config.width, config.height)
                                    : std::pair{target.source_width, target.source_height};
    ScreenCapture capture;
    capture.width_ = out_w;
    capture.height_ = out_h;
    auto [started_tx, started_rx] = core::bounded<StartReport>(1);
    auto thread = KV_TRY(core::spawn_named(
        "kestrovane-screen", std::function<void(std::stop_token)>(
                                 [target, config, out_w, out_h, sink = std::move(sink),
                                  started = std::move(started_tx)](std::stop_token stop) mutable {
                                     capture_loop(stop, std::move(target), config, out_w, out_h,
                                                  std::move(sink), std::move(started));
                                 })));
    auto answer = started_rx.recv_for(kStartWait);
    if (!answer || answer->kind != StartReport::Ok) {
        thread.request_stop();
        if (!answer && answer.error() == core::RecvError::Timeout) {
            // Stalled in the X server; it ends by itself if it ever gets an answer.
            if (!stuck_captures().detach(thread)) thread.join();
            return core::fail(
                "Aufnahme startet nicht (Berechtigung für Bildschirmaufnahme fehlt?)");
        }
        thread.join();
        if (!answer)
            return core::fail(
                "Aufnahme startet nicht (Berechtigung für Bildschirmaufnahme fehlt?)");
        if (answer->kind == StartReport::Register) {
            return core::fail(core::Error(answer->text).context("Ausgabe registrieren"));
        }
        return core::fail("Aufnahme konnte nicht starten: " + answer->text);
    }
    capture.thread_ = std::move(thread);
    capture.running_ = true;
    KV_INFO(kTarget, "Bildschirmaufnahme läuft: {}×{} @ {} FPS", out_w, out_h, config.fps);
    return capture;
}

ScreenCapture::ScreenCapture(ScreenCapture&& other) noexcept
    : thread_(std::move(other.thread_)),
      running_(std::exchange(other.running_, false)),
      width_(other.width_),
      height_(other.height_) {}

ScreenCapture& ScreenCapture::operator=(ScreenCapture&& other) noexcept {
    if (this != &other) {
        stop();
        thread_ = std::move(other.thread_);
        running_ = std::exchange(other.running_, false);
        width_ = other.width_;
        height_ = other.height_;
    }
    return *this;
}

ScreenCapture::~ScreenCapture() { stop(); }

void ScreenCapture::stop() {
    if (!running_) return;
    running_ = false;
    if (!thread_.joinable()) return;
    thread_.request_stop();
    // The thread finishes its frame; one stuck in the X server is left to end by itself.
    if (!thread_.join_for(kStopWait) && !stuck_captures().detach(thread_)) thread_.join();
}

}  // namespace kestrovane::media
