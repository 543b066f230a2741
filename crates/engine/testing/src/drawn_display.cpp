#include "kestrovane/engine/testing/drawn_display.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "kestrovane/media/capture/screen.hpp"
#include "kestrovane/x11/testing/xvfb.hpp"

namespace kestrovane::engine::testing {

struct DrawnDisplay::Impl {
    std::unique_ptr<x11::testing::XvfbServer> server;
    // Kept open while the test runs: the root's background picture belongs to this client.
    Display* display = nullptr;
    Pixmap picture = 0;
    std::uint32_t id = 0;

    ~Impl() {
        if (display != nullptr) {
            if (picture != 0) XFreePixmap(display, picture);
            XCloseDisplay(display);
        }
    }
};

DrawnDisplay::DrawnDisplay(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

DrawnDisplay::~DrawnDisplay() = default;

std::uint32_t DrawnDisplay::id() const { return impl_->id; }

std::unique_ptr<DrawnDisplay> DrawnDisplay::start(std::uint32_t width, std::uint32_t height,
                                                  const std::vector<std::uint8_t>& bgra,
                                                  std::string* why) {
    auto impl = std::make_unique<Impl>();
    impl->server = x11::testing::XvfbServer::start(
        false, why, std::to_string(width) + "x" + std::to_string(height) + "x24");
    if (!impl->server) return nullptr;
    impl->display = XOpenDisplay(impl->server->display().c_str());
    if (impl->display == nullptr) {
        *why = "cannot open " + impl->server->display();
        return nullptr;
    }
    Display* d = impl->display;
    const Window root = DefaultRootWindow(d);
    const int screen = DefaultScreen(d);

    // A 24-bit TrueColor server on a little-endian machine keeps 32-bit pixels as B, G, R, X:
    // the picture's bytes go in as they are. XDestroyImage would free the data, so it gets a
    // copy of its own.
    auto* data = static_cast<char*>(std::malloc(bgra.size()));
    std::copy(bgra.begin(), bgra.end(), data);
    XImage* image = XCreateImage(d, DefaultVisual(d, screen), 24, ZPixmap, 0, data, width, height,
                                 32, static_cast<int>(width * 4));
    if (image == nullptr) {
        std::free(data);
        *why = "XCreateImage failed";
        return nullptr;
    }
    impl->picture = XCreatePixmap(d, root, width, height, 24);
    GC gc = XCreateGC(d, impl->picture, 0, nullptr);
    XPutImage(d, impl->picture, gc, image, 0, 0, 0, 0, width, height);
    XFreeGC(d, gc);
    XDestroyImage(image);
    XSetWindowBackgroundPixmap(d, root, impl->picture);
    XClearWindow(d, root);
    XSync(d, False);

    auto content = media::shareable_content();
    if (!content || content->displays.empty()) {
        *why = content ? "no display listed" : content.error().full_text();
        return nullptr;
    }
    impl->id = content->displays[0].id;
    return std::unique_ptr<DrawnDisplay>(new DrawnDisplay(std::move(impl)));
}

}  // namespace kestrovane::engine::testing
