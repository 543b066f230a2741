/*
 * Reads rectangles of an X drawable as 32-bit blue-green-red rows and blends the pointer into such
 * rows. The grabber works in one of two modes: the server writes into a System V shared-memory
 * segment, or each grab fetches a new image over the connection. Creation checks the layout, then
 * tries the shared segment; if that fails, everything is released, and the null shared image left
 * behind is what selects the plain mode from then on. Errors are found by clearing the
 * connection's recorded X error, making a request and reading the record after a round trip.
 */
#include "capture/linux/grabber.hpp"

#include <X11/extensions/Xfixes.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "kestrovane/core/log.hpp"
#include "kestrovane/x11/connection.hpp"

namespace kestrovane::media {

namespace {

constexpr const char* kTarget = "kestrovane_media::mac::capture::screen";

// The one pixel layout capture reads: 32 bits per pixel, bytes blue, green, red, unused.
bool bgrx(const XImage* im) {
    // With the least significant byte first, mask 0x0000FF is byte 0 and 0xFF0000 is byte 2, which
    // puts blue first in memory.
    return im->bits_per_pixel == 32 && im->byte_order == LSBFirst && im->red_mask == 0xFF0000 &&
           im->green_mask == 0x00FF00 && im->blue_mask == 0x0000FF;
}

core::Error unsupported(int depth) {
    return core::Error("Pixelformat des Bildschirms nicht unterstützt (Tiefe " +
                       std::to_string(depth) + ")");
}

}  // namespace

bool bgrx_readable(Display* d, const Visual* visual, int depth) {
    if (visual == nullptr || ImageByteOrder(d) != LSBFirst || visual->red_mask != 0xFF0000 ||
        visual->green_mask != 0x00FF00 || visual->blue_mask != 0x0000FF) {
        return false;
    }
    int count = 0;
    const x11::XPtr<XPixmapFormatValues> formats(XListPixmapFormats(d, &count));
    bool bits32 = false;
    for (int i = 0; formats != nullptr && i < count; ++i) {
        // Depth alone does not give the storage size: depth 24 can be stored in 24 or 32 bits per
        // pixel. A depth the server does not list leaves the result false.
        if (formats.get()[i].depth == depth) bits32 = formats.get()[i].bits_per_pixel == 32;
    }
    return bits32;
}

core::Result<std::unique_ptr<Grabber>> Grabber::create(Display* d, const std::atomic<bool>& lost,
                                                       Visual* visual, int depth,
                                                       std::uint32_t width, std::uint32_t height,
                                                       bool use_shm) {
    // Frames are read as 32-bit BGRX rows; any other layout would be misread (and read past the
    // image's rows), so it is refused before anything is set up.
    if (!bgrx_readable(d, visual, depth)) return core::fail(unsupported(depth));
    auto g = std::unique_ptr<Grabber>(new Grabber(d, lost, visual, depth, width, height));
    if (use_shm) {
        if (auto ok = g->attach(); !ok) {
            // A server that cannot reach our memory (another IPC namespace, a display reached
            // over the network) still answers plain image requests: slower, but the capture
            // works.
            KV_DEBUG(kTarget, "Bildschirmaufnahme ohne gemeinsamen Speicher: {}",
                     ok.error().full_text());
            // attach() can fail with an image header or a mapped segment already in place.
            // Clearing both makes grab() take the plain path.
            g->release();
        }
    }
    return g;
}

bool Grabber::grab(Drawable drawable, int x, int y) {
    x11::clear_error();
    if (shm_image_ != nullptr) {
        if (!XShmGetImage(display_, drawable, shm_image_.get(), x, y, AllPlanes)) return false;
        return x11::last_error() == 0;
    }
    // This frees the previous plain image, so rows taken from an earlier grab are invalid from
    // here on.
    plain_image_.reset(XGetImage(display_, drawable, x, y, width_, height_, AllPlanes, ZPixmap));
    // Readers take width * 4 bytes from each row, so 1920 pixels need a stride of at least 7680.
    // After a failure there may be no image at all; rows() may only be called after a grab that
    // returned true.
    return plain_image_ != nullptr && x11::last_error() == 0 && bgrx(plain_image_.get()) &&
           static_cast<std::size_t>(plain_image_->bytes_per_line) >= std::size_t{width_} * 4;
}

core::Result<void> Grabber::attach() {
    // Only the image header is made here, and it keeps a pointer to shm_, which therefore has to
    // outlive the image.
    shm_image_.reset(XShmCreateImage(display_, visual_, static_cast<unsigned>(depth_), ZPixmap,
                                     nullptr, &shm_, width_, height_));
    if (shm_image_ == nullptr) return core::fail("XShmCreateImage fehlgeschlagen");
    const XImage* im = shm_image_.get();
    if (!bgrx(im)) return core::fail(unsupported(depth_));
    const std::size_t bytes = static_cast<std::size_t>(im->bytes_per_line) * height_;
    // shmget refuses to create a segment of size zero, hence the minimum of one byte.
    shm_.shmid = shmget(IPC_PRIVATE, std::max<std::size_t>(bytes, 1), IPC_CREAT | 0600);
    if (shm_.shmid < 0) return core::fail(std::string("shmget: ") + std::strerror(errno));
    shm_.shmaddr = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
    // shmat reports failure as -1, not null. Storing null instead keeps release() from detaching
    // an address that was never mapped.
    if (shm_.shmaddr == reinterpret_cast<char*>(-1)) {
        shm_.shmaddr = nullptr;
        shmctl(shm_.shmid, IPC_RMID, nullptr);
        return core::fail(std::string("shmat: ") + std::strerror(errno));
    }
    shm_image_->data = shm_.shmaddr;
    shm_.readOnly = False;
    x11::clear_error();
    const bool attached = XShmAttach(display_, &shm_) != 0;
    // XShmAttach only queues a request. The round trip brings back any error and ensures that the
    // server has looked the segment up before its id is removed.
    XSync(display_, False);
    // The segment disappears once both sides have detached.
    shmctl(shm_.shmid, IPC_RMID, nullptr);
    if (!attached || x11::last_error() != 0) return core::fail("XShmAttach fehlgeschlagen");
    // Set only once the server has accepted the segment, so release() sends a detach for nothing
    // else.
    attached_ = true;
    return {};
}

void Grabber::release() {
    // A lost connection may only be closed: the server side of the segment went with it.
    if (attached_ && !lost_.load()) {
        XShmDetach(display_, &shm_);
        XSync(display_, False);
    }
    attached_ = false;
    if (shm_image_ != nullptr) {
        shm_image_->data = nullptr;  // the segment is not the image's to free
        shm_image_.reset();
    }
    if (shm_.shmaddr != nullptr) shmdt(shm_.shmaddr);
    // Together with the cleared flag and image, this makes a second call harmless: after a failed
    // attach() the destructor runs release() again.
    shm_ = XShmSegmentInfo{};
    plain_image_.reset();
}

void draw_cursor(Display* d, const BgrxRows& rows, int origin_x, int origin_y) {
    const x11::XPtr<XFixesCursorImage> cursor(XFixesGetCursorImage(d));
    if (cursor == nullptr) return;
    // The cursor position is that of its hotspot on the root window. With the pointer at 500, a
    // hotspot of 4 and an origin of 480, the image starts at column 16.
    const int left = cursor->x - cursor->xhot - origin_x;
    const int top = cursor->y - cursor->yhot - origin_y;
    const auto width = static_cast<int>(rows.width);
    const auto height = static_cast<int>(rows.height);
    for (int cy = 0; cy < cursor->height; ++cy) {
        const int y = top + cy;
        if (y < 0 || y >= height) continue;
        std::uint8_t* row = rows.row(static_cast<std::uint32_t>(y));
        for (int cx = 0; cx < cursor->width; ++cx) {
            const int x = left + cx;
            if (x < 0 || x >= width) continue;
            // Xfixes stores each pixel in an unsigned long, which may be 64 bits wide; the colour
            // is in the low 32.
            const auto argb = static_cast<std::uint32_t>(cursor->pixels[cy * cursor->width + cx]);
            const std::uint32_t a = argb >> 24;
            if (a == 0) continue;
            std::uint8_t* px = row + static_cast<std::size_t>(x) * 4;
            for (int c = 0; c < 3; ++c) {
                const std::uint32_t s = (argb >> (8 * c)) & 0xFF;
                // The source is already multiplied by its alpha, so only the old value is
                // weighted; 127 rounds the division. With a = 128, s = 64 and an old value of 200,
                // this gives 64 + 25527 / 255 = 164. The cap covers sources whose colour exceeds
                // their alpha.
                px[c] = static_cast<std::uint8_t>(
                    std::min<std::uint32_t>(255, s + (px[c] * (255 - a) + 127) / 255));
            }
        }
    }
}

}  // namespace kestrovane::media
