/*
 * Lists what can be captured from an X server: its monitors and its visible windows. query_content
 * opens its own connection, interns the atoms it compares against, takes the monitors from
 * query_displays, then gathers candidate windows from the window manager's client list or from the
 * root's children. Each candidate goes through describe_window, which gives nothing for a window
 * that vanished, and is kept if it is on screen. Windows can disappear at any moment, so the
 * per-window code clears the x11 error state before reading and tests it afterwards.
 */
#include "capture/linux/screen_content.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "kestrovane/x11/connection.hpp"
#include "kestrovane/x11/owners.hpp"
#include "kestrovane/x11/properties.hpp"

namespace kestrovane::media {

namespace {

// XRRGetMonitors returns the whole array as one block, so a unique_ptr to its first element must
// release it with a single XRRFreeMonitors rather than delete.
struct MonitorsDeleter {
    void operator()(XRRMonitorInfo* monitors) const {
        if (monitors != nullptr) XRRFreeMonitors(monitors);
    }
};

struct Atoms {
    Atom net_client_list, net_wm_name, net_wm_pid, net_wm_state, net_wm_state_hidden,
        net_wm_window_type, net_wm_window_type_normal, net_wm_window_type_dialog,
        net_supporting_wm_check;
};

// Interns all names in one request. The result is filled by position, so names, the fields of
// Atoms and the return list must keep the same order: names[4] becomes net_wm_state_hidden.
Atoms intern_atoms(Display* d) {
    const char* names[] = {"_NET_CLIENT_LIST",
                           "_NET_WM_NAME",
                           "_NET_WM_PID",
                           "_NET_WM_STATE",
                           "_NET_WM_STATE_HIDDEN",
                           "_NET_WM_WINDOW_TYPE",
                           "_NET_WM_WINDOW_TYPE_NORMAL",
                           "_NET_WM_WINDOW_TYPE_DIALOG",
                           "_NET_SUPPORTING_WM_CHECK"};
    constexpr int kCount = sizeof names / sizeof names[0];
    Atom atoms[kCount];
    // False makes the server create names it does not know yet, so a property no client has ever
    // set still gets a real atom and simply reads as absent.
    XInternAtoms(d, const_cast<char**>(names), kCount, False, atoms);
    return {atoms[0], atoms[1], atoms[2], atoms[3], atoms[4],
            atoms[5], atoms[6], atoms[7], atoms[8]};
}

// The kernel keeps at most 15 bytes of a process's name here, so long names arrive cut. If the
// process has already gone, the open fails and the result is an empty string.
std::string process_name(std::int32_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

std::optional<WindowInfo> describe_window(Display* d, Window w, const Atoms& atoms) {
    x11::clear_error();
    XWindowAttributes attr{};
    // Both tests matter: the call reports failure by returning zero, while last_error holds what
    // the error handler recorded. Either one means the window cannot be described.
    if (!XGetWindowAttributes(d, w, &attr) || x11::last_error() != 0) return std::nullopt;
    WindowInfo info;
    info.id = static_cast<std::uint32_t>(w);
    // Clamped before the cast, because a negative int would turn into a huge unsigned size.
    info.width = static_cast<std::uint32_t>(std::max(attr.width, 0));
    info.height = static_cast<std::uint32_t>(std::max(attr.height, 0));

    bool hidden = false;
    // The state property is a list of atoms in no fixed order, so the whole list is searched, not
    // just its first entry.
    for (unsigned long s : x11::get_longs(d, w, atoms.net_wm_state, XA_ATOM)) {
        if (s == atoms.net_wm_state_hidden) hidden = true;
    }
    // IsViewable means the window and all its ancestors are mapped. The hidden state is tested as
    // well, since a window manager may mark a window minimised while it stays mapped.
    info.on_screen = attr.map_state == IsViewable && !hidden;
    const auto types = x11::get_longs(d, w, atoms.net_wm_window_type, XA_ATOM);
    // The desktop's normal layer holds application windows and their dialogs; panels, menus,
    // toolbars and notifications live above or beside it.
    info.normal_layer = types.empty() || types.front() == atoms.net_wm_window_type_normal ||
                        types.front() == atoms.net_wm_window_type_dialog;

    // The EWMH title is UTF-8 and wins; the older WM_NAME is read only when it is missing. With
    // neither, has_title is left untouched.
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
        // Xlib allocates the two strings separately. Both are wrapped before the choice below, so
        // the one not used is released too.
        const x11::XPtr<char> res_name(hint.res_name), res_class(hint.res_class);
        // The class is preferred over the instance name. With res_class "" and res_name "xterm",
        // app becomes "xterm".
        if (res_class != nullptr && *res_class != '\0') {
            info.app = res_class.get();
        } else if (res_name != nullptr) {
            info.app = res_name.get();
        }
    }
    // Last resort for windows without a usable class hint. The pid test keeps zero and negative
    // values out of the /proc path.
    if (info.app.empty() && info.pid > 0) info.app = process_name(info.pid);
    if (x11::last_error() != 0) return std::nullopt;  // the window went away meanwhile
    return info;
}

// Without an EWMH window manager: the mapped top-level windows of the X tree.
std::vector<Window> mapped_top_level_windows(Display* d, Window root) {
    std::vector<Window> windows;
    Window root_ret = 0, parent = 0;
    Window* raw_children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(d, root, &root_ret, &parent, &raw_children, &count)) return windows;
    const x11::XPtr<Window> children(raw_children);
    for (unsigned int i = 0; i < count; ++i) {
        // Cleared for each child, so that one window closing during the walk does not disqualify
        // the ones after it.
        x11::clear_error();
        XWindowAttributes attr{};
        // Override-redirect windows are menus, tooltips and the like that bypass window
        // management, and InputOnly windows have no pixels, so neither is a candidate.
        if (XGetWindowAttributes(d, children.get()[i], &attr) && x11::last_error() == 0 &&
            attr.map_state == IsViewable && !attr.override_redirect &&
            attr.c_class == InputOutput) {
            windows.push_back(children.get()[i]);
        }
    }
    return windows;
}

}  // namespace

std::vector<DisplayInfo> query_displays(Display* d) {
    std::vector<DisplayInfo> displays;
    const Window root = DefaultRootWindow(d);
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    // Monitor objects arrived with RandR 1.5, so 1.4 falls through to the whole-screen fallback
    // while 1.5 and 2.0 pass. The version query must also come before other RandR requests, as it
    // tells the server which version the client speaks.
    if (XRRQueryExtension(d, &event_base, &error_base) && XRRQueryVersion(d, &major, &minor) &&
        (major > 1 || (major == 1 && minor >= 5))) {
        int count = 0;
        // True asks for active monitors only. A null result leaves the loop unentered and ends in
        // the fallback.
        const std::unique_ptr<XRRMonitorInfo, MonitorsDeleter> monitors(
            XRRGetMonitors(d, root, True, &count));
        for (int i = 0; monitors != nullptr && i < count; ++i) {
            const XRRMonitorInfo& m = monitors.get()[i];
            if (m.width <= 0 || m.height <= 0) continue;
            DisplayInfo info;
            if (const x11::XPtr<char> name(XGetAtomName(d, m.name)); name != nullptr) {
                info.name = name.get();
            }
            // The id depends on the name alone, so moving or resizing a monitor does not change
            // it.
            info.id = detail::display_id_for_name(info.name);
            info.x = m.x;
            info.y = m.y;
            info.width = static_cast<std::uint32_t>(m.width);
            info.height = static_cast<std::uint32_t>(m.height);
            info.primary = m.primary != 0;
            displays.push_back(std::move(info));
        }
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

core::Result<ShareableContent> query_content() {
    // The Display pointer below is borrowed from conn, which therefore has to live until the last
    // X call in this function.
    const auto conn = KV_TRY(x11::open());
    Display* d = conn.get();
    const Window root = DefaultRootWindow(d);
    const auto atoms = intern_atoms(d);
    ShareableContent content;
    content.displays = query_displays(d);

    // An EWMH window manager names its clients; without one, the X tree's mapped top-level
    // windows are the candidates.
    std::vector<Window> candidates;
    const auto check = x11::get_longs(d, root, atoms.net_supporting_wm_check, XA_WINDOW);
    const auto clients = x11::get_longs(d, root, atoms.net_client_list, XA_WINDOW);
    // Both properties must be filled. A window manager with an empty client list also takes the
    // tree walk, and window_manager is then not set.
    if (!check.empty() && !clients.empty()) {
        content.window_manager = true;
        candidates.assign(clients.begin(), clients.end());
    } else {
        candidates = mapped_top_level_windows(d, root);
    }
    // Only windows on screen: a minimised or unmapped window sends no pixels, so it must not be
    // found by its id and start a capture that stays empty.
    for (Window w : candidates) {
        auto info = describe_window(d, w, atoms);
        if (info && info->on_screen) content.windows.push_back(std::move(*info));
    }
    return content;
}

}  // namespace kestrovane::media
