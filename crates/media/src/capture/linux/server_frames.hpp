#pragma once
// Display frames the X server writes straight into our pooled buffers.
//
// A 4K screen is 33 MB a frame: read into a shared-memory image and copied or scaled from there,
// it costs a core on its own. With MIT-SHM 1.2 the server can be handed each pooled buffer's
// memfd, and then writes the screen's pixels into the very buffer that goes to the compositor.
// Each buffer is attached once and stays attached while it is in the pool, keyed by its file's
// inode: an attachment keeps its file alive on the server, so no other live file can share it.
//
// The frames are BGRX as the server writes them: the fourth byte is not alpha (the compositor
// treats every captured frame as opaque). One thread uses an instance, on the connection it was
// made on.

#include <X11/Xlib.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "kestrovane/core/error.hpp"
#include "kestrovane/media/pixel_buffer.hpp"

struct xcb_connection_t;

namespace kestrovane::media {

class ServerWrittenFrames {
public:
    ServerWrittenFrames(const ServerWrittenFrames&) = delete;
    ServerWrittenFrames& operator=(const ServerWrittenFrames&) = delete;
    ~ServerWrittenFrames();

    /// Frames of width×height from drawables of this visual and depth. Fails when the server
    /// cannot take a memfd (MIT-SHM older than 1.2, a server on another machine) or the pixels
    /// would not read as 32-bit BGRX; the caller then grabs the classic way. `lost` is the
    /// connection's lost flag: once set, nothing more is sent.
    static core::Result<std::unique_ptr<ServerWrittenFrames>> create(Display* d,
                                                                     const std::atomic<bool>& lost,
                                                                     Visual* visual, int depth,
                                                                     std::uint32_t width,
                                                                     std::uint32_t height);

    /// A pooled buffer holding the width×height area at (x, y) of `drawable`.
    core::Result<PixelBuffer> grab(Drawable drawable, int x, int y);

    /// Whether the connection broke under a request of ours. Xlib learns of it only at its own
    /// next request, so the caller must stop using the connection now.
    bool broken() const;
    /// Whether the server refused to take one of our buffers: it will not write into our memory,
    /// and the caller should grab the classic way. Any other failed grab is one missed frame
    /// (the display changing size under the grab, for one).
    bool refused() const { return refused_; }

    std::uint32_t width() const { return pool_.width(); }
    std::uint32_t height() const { return pool_.height(); }

private:
    struct Attachment {
        dev_t device = 0;
        ino_t inode = 0;
        std::uint32_t segment = 0;
        std::uint64_t last_used = 0;
    };

    ServerWrittenFrames(Display* d, const std::atomic<bool>& lost, PixelBufferPool pool);
    // The server's segment for this buffer, attached on first use.
    core::Result<std::uint32_t> segment_for(const PixelBuffer& buffer);
    void detach(const Attachment& a);

    Display* display_;
    xcb_connection_t* connection_;
    const std::atomic<bool>& lost_;
    PixelBufferPool pool_;
    std::vector<Attachment> attached_;
    std::uint64_t grabs_ = 0;
    bool refused_ = false;
};

}  // namespace kestrovane::media
