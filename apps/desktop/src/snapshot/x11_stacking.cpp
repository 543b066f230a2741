/*
 * Asks the X server over a connection of its own which of the given windows lie in front. The
 * window manager's list is tried first; if it names none of them, the tree below the root window
 * is searched instead. Both sources run bottom to top and are read backwards, so the first entry
 * of the result is the frontmost window.
 */
#include "snapshot/x11_stacking.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "kestrovane/x11/connection.hpp"
#include "kestrovane/x11/properties.hpp"

namespace kestrovane::snapshot {
namespace {

bool is_ours(const std::vector<std::uint64_t>& ours, unsigned long window) {
    return std::find(ours.begin(), ours.end(), window) != ours.end();
}

// The first of our windows at or below `window` (a window manager's frame holds the client).
std::optional<std::uint64_t> ours_within(Display* display, Window window,
                                         const std::vector<std::uint64_t>& ours, int depth) {
    // Tested before the depth, so windows on the last permitted level still count.
    if (is_ours(ours, window)) return window;
    if (depth == 0) return std::nullopt;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) return std::nullopt;
    // Xlib allocates the child list and the caller must free it; the holder does so on the early
    // return inside the loop too.
    std::unique_ptr<Window, int (*)(void*)> held(children, XFree);
    for (unsigned int i = 0; i < count; ++i) {
        if (auto found = ours_within(display, children[i], ours, depth - 1)) return found;
    }
    return std::nullopt;
}

}  // namespace

std::vector<std::uint64_t> front_to_back(const std::vector<std::uint64_t>& ours) {
    auto connection = x11::open();
    if (!connection) return {};
    Display* display = connection->get();
    const Window root = DefaultRootWindow(display);
    std::vector<std::uint64_t> order;

    // The window manager's list runs bottom to top.
    const Atom stacking = XInternAtom(display, "_NET_CLIENT_LIST_STACKING", False);
    const std::vector<unsigned long> clients = x11::get_longs(display, root, stacking, XA_WINDOW);
    for (auto it = clients.rbegin(); it != clients.rend(); ++it) {
        if (is_ours(ours, *it)) order.push_back(*it);
    }
    // One match settles it: the tree is searched only when the list gave nothing.
    if (!order.empty()) return order;

    // Without one: the root's children, also bottom to top, are frames or our windows themselves.
    Window root_back = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, root, &root_back, &parent, &children, &count) == 0) return {};
    std::unique_ptr<Window, int (*)(void*)> held(children, XFree);
    constexpr int kFrameDepth = 4;
    // Counts down without an unsigned wrap: a count of 3 visits 2, 1, 0, and a count of 0 visits
    // nothing.
    for (unsigned int i = count; i-- > 0;) {
        if (auto found = ours_within(display, children[i], ours, kFrameDepth)) {
            // Keeps each window at its frontmost place if a later child leads to it again.
            if (!is_ours(order, *found)) order.push_back(*found);
        }
    }
    return order;
}

}  // namespace kestrovane::snapshot
