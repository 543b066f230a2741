/*
 * Grabs screen areas by having the X server write them directly into pooled buffers through
 * MIT-SHM. create checks that the pixel format, the local socket and the extension version allow
 * this, then builds the pool. Each grab takes a buffer from the pool, gets its server segment from
 * segment_for, which attaches it on first use, and waits for the server's reply before handing the
 * buffer out. The lost flag is shared with the connection's owner and is consulted before a grab
 * or a detach sends anything.
 */
#include "capture/linux/server_frames.hpp"

#include <X11/Xlib-xcb.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "capture/linux/grabber.hpp"

namespace kestrovane::media {

namespace {

// Returned buffers kept for reuse: one being grabbed, the sink's two, one in the compositor.
constexpr std::size_t kPoolIdle = 4;
// Attachments kept at most; the least recently used goes first. The pool hands out the same few
// buffers over and over, so in steady running none is ever let go.
constexpr std::size_t kMaxAttached = 8;

// xcb allocates replies and errors with malloc, so they must go back through free, not delete.
template <class T>
struct FreeDeleter {
    void operator()(T* p) const { std::free(p); }
};
template <class T>
using XcbReply = std::unique_ptr<T, FreeDeleter<T>>;

std::string x_error_text(const char* what, const xcb_generic_error_t* e) {
    return std::string(what) + ": X-Fehler " + std::to_string(e->error_code);
}

// Descriptors travel only over a local socket; asked to pass one over TCP, xcb would close the
// whole connection.
bool local_socket(xcb_connection_t* c) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    return getsockname(xcb_get_file_descriptor(c), reinterpret_cast<sockaddr*>(&addr), &len) == 0 &&
           addr.ss_family == AF_UNIX;
}

}  // namespace

// The flag is held by reference and must outlive this object, because the destructor still reads
// it.
ServerWrittenFrames::ServerWrittenFrames(Display* d, const std::atomic<bool>& lost,
                                         PixelBufferPool pool)
    : display_(d), connection_(XGetXCBConnection(d)), lost_(lost), pool_(std::move(pool)) {}

ServerWrittenFrames::~ServerWrittenFrames() {
    // A lost connection may only be closed: the server's side went with it.
    if (lost_.load()) return;
    for (const Attachment& a : attached_) xcb_shm_detach(connection_, a.segment);
    // Detach requests only sit in xcb's output buffer until something flushes them, and no later
    // request from here would.
    xcb_flush(connection_);
}

core::Result<std::unique_ptr<ServerWrittenFrames>> ServerWrittenFrames::create(
    Display* d, const std::atomic<bool>& lost, Visual* visual, int depth, std::uint32_t width,
    std::uint32_t height) {
    if (!bgrx_readable(d, visual, depth))
        return core::fail("Pixelformat des Bildschirms nicht unterstützt (Tiefe " +
                          std::to_string(depth) + ")");
    if (lost.load()) return core::fail("X-Verbindung verloren");
    xcb_connection_t* c = XGetXCBConnection(d);
    if (c == nullptr || !local_socket(c)) return core::fail("X-Server nicht lokal angebunden");
    // This reply is cached and owned by xcb, so unlike the others it is not wrapped for freeing.
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_shm_id);
    if (ext == nullptr || !ext->present) return core::fail("MIT-SHM fehlt");
    xcb_generic_error_t* raw_error = nullptr;
    const XcbReply<xcb_shm_query_version_reply_t> version(
        xcb_shm_query_version_reply(c, xcb_shm_query_version(c), &raw_error));
    // The error is wrapped before the first return that follows, so it is released on every path.
    const XcbReply<xcb_generic_error_t> error(raw_error);
    if (!version) return core::fail("MIT-SHM antwortet nicht");
    // Passing descriptors came with 1.2: 1.1 is turned away, 1.2 and 2.0 pass.
    if (version->major_version < 1 || (version->major_version == 1 && version->minor_version < 2))
        return core::fail("MIT-SHM " + std::to_string(version->major_version) + "." +
                          std::to_string(version->minor_version) +
                          " nimmt keine Dateideskriptoren");
    // Rows exactly as the server writes a 32-bit image: width·4 bytes, no padding.
    auto pool = KV_TRY(PixelBufferPool::create(PixelFormat::BGRA, width, height, kPoolIdle, 4),
                       "Bildpuffer");
    // The server packs rows without gaps, at 7680 bytes for a width of 1920. With any other row
    // length in the pool, each row would land shifted against the one before.
    if (pool.layout().planes[0].bytes_per_row != std::size_t{width} * 4)
        return core::fail("Bildpuffer: Zeilenlänge passt nicht");
    return std::unique_ptr<ServerWrittenFrames>(new ServerWrittenFrames(d, lost, std::move(pool)));
}

// Finds or makes the attachment for a buffer. The key is the file's device and inode, not the
// descriptor number, which can be reused for a different file after a close.
core::Result<std::uint32_t> ServerWrittenFrames::segment_for(const PixelBuffer& buffer) {
    struct stat st {};
    if (fstat(buffer.fd(), &st) != 0)
        return core::fail(std::string("fstat: ") + std::strerror(errno));
    // Doubles as the clock for last_used: a higher number means a more recent use, so the smallest
    // one marks the attachment to evict.
    ++grabs_;
    for (Attachment& a : attached_) {
        if (a.device == st.st_dev && a.inode == st.st_ino) {
            a.last_used = grabs_;
            return a.segment;
        }
    }
    if (attached_.size() >= kMaxAttached) {
        const auto oldest = std::min_element(
            attached_.begin(), attached_.end(),
            [](const Attachment& a, const Attachment& b) { return a.last_used < b.last_used; });
        // The server must be told first, since erase invalidates the iterator. An evicted buffer
        // that turns up again is simply attached anew.
        detach(*oldest);
        attached_.erase(oldest);
    }
    // xcb closes the descriptor it is given once it is sent.
    const int fd = fcntl(buffer.fd(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return core::fail(std::string("dup: ") + std::strerror(errno));
    const std::uint32_t segment = xcb_generate_id(connection_);
    const XcbReply<xcb_generic_error_t> error(
        xcb_request_check(connection_, xcb_shm_attach_fd_checked(connection_, segment, fd, 0)));
    if (error) {
        refused_ = true;
        return core::fail(x_error_text("MIT-SHM-Anhängen", error.get()));
    }
    // xcb_request_check also returns null when the connection fails, so no error alone does not
    // prove the attach worked. Without this test a dead segment would be recorded.
    if (xcb_connection_has_error(connection_) != 0) return core::fail("X-Verbindung verloren");
    attached_.push_back({st.st_dev, st.st_ino, segment, grabs_});
    return segment;
}

bool ServerWrittenFrames::broken() const { return xcb_connection_has_error(connection_) != 0; }

// Not flushed: the request leaves with whatever is sent next, which during eviction is the attach
// that follows.
void ServerWrittenFrames::detach(const Attachment& a) {
    if (!lost_.load()) xcb_shm_detach(connection_, a.segment);
}

core::Result<PixelBuffer> ServerWrittenFrames::grab(Drawable drawable, int x, int y) {
    if (lost_.load()) return core::fail("X-Verbindung verloren");
    auto buffer = KV_TRY(pool_.acquire());
    const std::uint32_t segment = KV_TRY(segment_for(buffer));
    // The segment covers the file from its start, so the server needs the buffer's position in the
    // file plus the plane's position in the buffer.
    const auto offset =
        static_cast<std::uint32_t>(buffer.offset() + buffer.layout().planes[0].offset);
    xcb_generic_error_t* raw_error = nullptr;
    // Blocks until the server replies, which it does after writing the pixels, so the buffer is
    // complete once the checks below pass. The mask ~0u selects all planes.
    const XcbReply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(
        connection_,
        xcb_shm_get_image(connection_, static_cast<xcb_drawable_t>(drawable),
                          static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                          static_cast<std::uint16_t>(pool_.width()),
                          static_cast<std::uint16_t>(pool_.height()), ~0u,
                          XCB_IMAGE_FORMAT_Z_PIXMAP, segment, offset),
        &raw_error));
    const XcbReply<xcb_generic_error_t> error(raw_error);
    if (error) return core::fail(x_error_text("XShmGetImage", error.get()));
    // Neither a reply nor an error means the connection itself failed.
    if (!reply) return core::fail("X-Verbindung verloren");
    // Multiplied in 64 bits, because 32768 × 32768 × 4 is exactly 2^32 and would wrap to 0 in 32
    // bits, letting any size through.
    if (reply->size < std::uint64_t{pool_.width()} * pool_.height() * 4)
        return core::fail("XShmGetImage: Bild unvollständig");
    return buffer;
}

}  // namespace kestrovane::media
