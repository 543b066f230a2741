#pragma once
// Display and window capture on X11.
//
// Displays are the XRandR monitors of the screen named by $DISPLAY (the primary one first);
// windows are the clients the window manager lists in _NET_CLIENT_LIST, or, with no EWMH window
// manager running, the mapped top-level windows of the X tree. Frames are read through MIT-SHM
// (windows from their XComposite pixmap, so overlapping windows do not show through) at the
// configured frame rate and pushed into the engine's sink. A window is scaled to fit the output
// box; a display is handed on at its own size, written by the X server straight into the buffer
// that goes to the compositor (MIT-SHM with a passed memfd), since the compositor scales every
// frame into the output anyway: a 4K screen is then neither copied nor filtered twice.
//
// A display capture leaves the program's own windows (those whose _NET_WM_PID is this process)
// out of its picture: what lies beneath them is filled in from the other windows' XComposite
// pixmaps and the root background. Without XComposite they stay in, and the log says so once.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kestrovane/core/error.hpp"
#include "kestrovane/core/thread.hpp"
#include "kestrovane/core/types.hpp"
#include "kestrovane/media/capture/capture_config.hpp"
#include "kestrovane/media/frame.hpp"

namespace kestrovane::media {

/// One monitor as XRandR reports it.
struct DisplayInfo {
    /// Stable id: a hash of the monitor's name ("DP-1"), so a stored choice survives restarts.
    std::uint32_t id = 0;
    std::string name;
    std::int32_t x = 0, y = 0;  ///< position on the X screen, pixels
    std::uint32_t width = 0, height = 0;
    bool primary = false;
};

/// One top-level window with what the eligibility rule and the source list need.
struct WindowInfo {
    std::uint32_t id = 0;  ///< the client window's XID
    std::string title;     ///< _NET_WM_NAME, else WM_NAME; empty when it has none
    bool has_title = false;
    std::string app;       ///< the owning program: WM_CLASS class, else instance, else the
                           ///< name of the process in _NET_WM_PID; empty when unknown
    std::int32_t pid = 0;  ///< _NET_WM_PID, 0 when not set
    std::uint32_t width = 0, height = 0;
    bool normal_layer = false;  ///< window type NORMAL or DIALOG (or none given)
    bool on_screen = false;     ///< viewable and not minimised
};

/// What can be captured right now.
struct ShareableContent {
    std::vector<DisplayInfo> displays;
    std::vector<WindowInfo> windows;  ///< on-screen windows only
    bool window_manager = false;      ///< the list came from an EWMH window manager
};

/// Lists displays and windows of $DISPLAY, waiting at most 5 s. Errors:
/// "ScreenCaptureKit antwortet nicht" (no answer in time) and "ScreenCaptureKit: " + the reason.
/// The listing runs on one thread of its own ("kestrovane-screen-list"), started on first use;
/// while a listing that missed its caller's wait is still stuck in the X server, calls fail at
/// once with "ScreenCaptureKit antwortet nicht". Any thread may call it.
core::Result<ShareableContent> shareable_content();

/// Whether a window may be offered as a source: a normal or dialog window, on screen, at least
/// 120×80, with a known owning program (WM_CLASS or the process behind _NET_WM_PID), not of this
/// process. A window whose program is unknown could never be found again by program and title.
bool window_eligible(const WindowInfo& window);

/// Width and height of a display in pixels.
std::pair<std::uint32_t, std::uint32_t> display_pixel_size(const DisplayInfo& display);

/// The stream size for a sw×sh source in a box: scaled by min(box_w/sw, box_h/sh) (a NaN
/// operand ignored), each side rounded to nearest, at least 2 and rounded down to even.
std::pair<std::uint32_t, std::uint32_t> fit_output_size(double sw, double sh, std::uint32_t box_w,
                                                        std::uint32_t box_h);

/// "Screen recording permission": granted when an X display can be opened.
bool screen_capture_access();
/// Nothing to ask on X11; returns `screen_capture_access()`.
bool request_screen_capture_access();

/// A running display or window capture on its own thread "kestrovane-screen".
class ScreenCapture {
public:
    /// Resolves `source` (Display or Window; a window whose id is gone is found again by
    /// application and title among eligible windows) and starts capturing. Blocks at most 5 s
    /// for the content and 5 s for the start. Errors: those of `shareable_content`,
    /// "Bildschirm nicht mehr verfügbar", "Fenster nicht mehr verfügbar", "Ausgabe registrieren"
    /// with the cause beneath, "Aufnahme startet nicht (Berechtigung für Bildschirmaufnahme
    /// fehlt?)", "Aufnahme konnte nicht starten: " + the reason.
    static core::Result<ScreenCapture> start(const core::SourceId& source,
                                             const CaptureConfig& config, FrameSink sink);

    ScreenCapture(ScreenCapture&& other) noexcept;
    ScreenCapture& operator=(ScreenCapture&& other) noexcept;
    ScreenCapture(const ScreenCapture&) = delete;
    ScreenCapture& operator=(const ScreenCapture&) = delete;
    ~ScreenCapture();

    /// Stops the capture thread once, waiting at most 2 s for it (a thread stuck in the X server
    /// is then given up, a few at most across the process); later calls do nothing.
    void stop();

    /// Size of the frames this capture delivers.
    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }

private:
    ScreenCapture() = default;
    core::NamedThread thread_;
    bool running_ = false;
    std::uint32_t width_ = 0, height_ = 0;
};

namespace detail {
/// The id a display gets for its monitor name.
std::uint32_t display_id_for_name(const std::string& name);
}  // namespace detail

}  // namespace kestrovane::media
