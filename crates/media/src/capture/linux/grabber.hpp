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

/// A grabbed area of the screen as 32-bit BGRX rows, wherever they lie (the grabber's image or a
/// pooled frame the server wrote into). Does not own the pixels.
struct BgrxRows {
    std::uint8_t* data = nullptr;
    std::size_t stride = 0;  ///< bytes from one row to the next
    std::uint32_t width = 0, height = 0;

    std::uint8_t* row(std::uint32_t y) const { return data + std::size_t{y} * stride; }
};

/// Whether drawables of this visual and depth read as 32-bit BGRX, known before any image is
/// fetched.
bool bgrx_readable(Display* d, const Visual* visual, int depth);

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
    /// The last grabbed area's rows.
    BgrxRows rows() const {
        XImage* im = image();
        return {reinterpret_cast<std::uint8_t*>(im->data),
                static_cast<std::size_t>(im->bytes_per_line), width_, height_};
    }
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

/// Blends the pointer (premultiplied ARGB) into rows whose top-left corner lies at
/// (origin_x, origin_y) on the root window.
void draw_cursor(Display* d, const BgrxRows& rows, int origin_x, int origin_y);

}  // namespace kestrovane::media
