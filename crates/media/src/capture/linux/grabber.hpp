#pragma once
// Reading pixels off the X server: one shared-memory (or, without MIT-SHM, plain) image that
// frames are read into, and the pointer blended on top.

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "kestrovane/core/error.hpp"
#include "kestrovane/x11/owners.hpp"

namespace kestrovane::media {

class Grabber {
public:
    Grabber(const Grabber&) = delete;
    Grabber& operator=(const Grabber&) = delete;
    ~Grabber() { release(); }

    /// A grabber for width×height areas of drawables of this visual and depth. `lost` is the
    /// connection's lost flag: once it is set, nothing more is sent to the server. Error
    /// "Pixelformat des Bildschirms nicht unterstützt (Tiefe N)" for a layout other than 32-bit
    /// BGRX.
    static core::Result<std::unique_ptr<Grabber>> create(Display* d, const std::atomic<bool>& lost,
                                                         Visual* visual, int depth,
                                                         std::uint32_t width, std::uint32_t height,
                                                         bool use_shm);

    /// Reads a width×height area at (x, y) of `drawable`; false on an X error.
    bool grab(Drawable drawable, int x, int y);

    XImage* image() const { return shm_image_ != nullptr ? shm_image_.get() : plain_image_.get(); }
    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }

private:
    Grabber(Display* d, const std::atomic<bool>& lost, Visual* visual, int depth,
            std::uint32_t width, std::uint32_t height)
        : display_(d),
          lost_(lost),
          visual_(visual),
          depth_(depth),
          width_(width),
          height_(height) {}

    core::Result<void> attach();
    // Frees everything; the grabber then reads with plain image requests.
    void release();

    Display* display_;
    const std::atomic<bool>& lost_;
    Visual* visual_;
    int depth_;
    std::uint32_t width_, height_;
    XShmSegmentInfo shm_{};
    x11::ImagePtr shm_image_;  // its data is the shared segment, detached by hand
    x11::ImagePtr plain_image_;
    bool attached_ = false;
};

/// Blends the pointer (premultiplied ARGB) into an image of width×height whose top-left corner
/// lies at (origin_x, origin_y) on the root window.
void draw_cursor(Display* d, XImage* image, int origin_x, int origin_y, std::uint32_t width,
                 std::uint32_t height);

}  // namespace kestrovane::media
