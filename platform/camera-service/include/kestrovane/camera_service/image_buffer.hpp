#pragma once
// Video frames in shared memory. A frame's pixels live in a memfd, so it can be handed to another
// process over the service's socket without copying a single pixel.

#include <kestrovane/camera_service/types.hpp>
#include <kestrovane/core/unique_fd.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace kestrovane::camera_service {

struct PlaneLayout {
    std::uint64_t offset = 0;
    std::uint32_t bytes_per_row = 0;
    std::uint32_t height = 0;
};

// Where the two planes of an NV12 ('420f') frame lie in its memory.
struct ImageLayout {
    std::uint32_t pixel_format = kPixelFormat420f;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint64_t size = 0;  // bytes of the memory holding the frame
    std::array<PlaneLayout, 2> planes{};

    // Tight layout (rows as wide as the picture), or rows padded to a multiple of `row_alignment`.
    static ImageLayout nv12(std::int32_t width, std::int32_t height,
                            std::uint32_t row_alignment = 1);
    // Bytes a row of the plane must at least hold: the width for Y, the width rounded up to an even
    // count for the interleaved CbCr plane.
    static std::uint32_t min_row_bytes(std::int32_t width, int plane);
    static std::uint32_t plane_rows(std::int32_t height, int plane);
};

// Most bytes allowed between the end of one plane and the start of the other.
inline constexpr std::uint64_t kMaxPlaneGap = 64 * 1024;

// Most bytes of a received frame that are mapped with all their pages at once: a 3840 × 2160 frame
// with its rows padded fits. The pages of a larger mapping come in as they are read.
inline constexpr std::uint64_t kMaxPopulateBytes = 16 * 1024 * 1024;

// Checks that a layout describes an NV12 frame of a sane size whose planes lie inside `size`
// bytes without overlapping and no more than kMaxPlaneGap apart. kInvalidArgument otherwise.
Status validate_layout(const ImageLayout& layout);

class ImageBuffer {
public:
    // A new frame in a fresh memfd, zero-filled, writable.
    static Status create(std::int32_t width, std::int32_t height, std::uint32_t pixel_format,
                         std::shared_ptr<ImageBuffer>& out, std::uint32_t row_alignment = 64);
    // Takes over a frame another process sent: checks the layout against the descriptor (a
    // memfd opened for reading, sealed against shrinking, then at least `layout.size` bytes
    // long). Read-only.
    static Status wrap(core::UniqueFd fd, const ImageLayout& layout,
                       std::shared_ptr<ImageBuffer>& out);

    ImageBuffer(const ImageBuffer&) = delete;
    ImageBuffer& operator=(const ImageBuffer&) = delete;

    std::int32_t width() const { return layout_.width; }
    std::int32_t height() const { return layout_.height; }
    std::uint32_t pixel_format() const { return layout_.pixel_format; }
    const ImageLayout& layout() const { return layout_; }
    std::size_t plane_count() const { return 2; }
    std::uint32_t bytes_per_row(int plane) const { return layout_.planes[plane].bytes_per_row; }
    std::uint32_t plane_height(int plane) const { return layout_.planes[plane].height; }
    int fd() const { return fd_.get(); }
    // A descriptor of the same memory that can only be read (opened once, then kept), for
    // handing the frame to a process that must not write into it; -1 when it cannot be opened.
    int read_only_fd() const;
    bool writable() const { return writable_; }

    // Maps the memory on first use; nullptr when it cannot be mapped.
    const std::uint8_t* plane(int index) const;
    // nullptr for a read-only frame.
    std::uint8_t* mutable_plane(int index);

private:
    ImageBuffer(core::UniqueFd fd, const ImageLayout& layout, bool writable);
    std::uint8_t* map() const;

    core::UniqueFd fd_;
    ImageLayout layout_;
    bool writable_;

    // Guarded by map_mutex_: the mapping made on first use, the file offset it starts at, and
    // the read-only descriptor opened on first use.
    mutable std::mutex map_mutex_;
    mutable core::MemoryMapping mapping_;
    mutable std::uint64_t map_offset_ = 0;
    mutable core::UniqueFd read_only_fd_;
};
using ImageBufferRef = std::shared_ptr<ImageBuffer>;

// Recycles frames of one size. Not thread-safe: callers serialise use (the camera program does
// under its state lock). A frame goes back to the pool when its last user drops it; frames are
// reused round-robin so a reader of a recently sent frame is not overwritten at once.
class ImageBufferPool {
public:
    static Status create(std::int32_t width, std::int32_t height, std::uint32_t pixel_format,
                         std::unique_ptr<ImageBufferPool>& out);
    Status create_buffer(ImageBufferRef& out);
    std::size_t allocated() const { return buffers_.size(); }

private:
    ImageBufferPool(std::int32_t w, std::int32_t h, std::uint32_t pf)
        : width_(w), height_(h), format_(pf) {}
    std::int32_t width_, height_;
    std::uint32_t format_;
    std::vector<ImageBufferRef> buffers_;
    std::size_t next_ = 0;
};

struct SampleTiming {
    Time duration;
    Time presentation;
    Time decode;
};

// One frame with its format description and timing, as it travels between streams.
class SampleBuffer {
public:
    // Fails with kInvalidArgument when the description does not match the frame.
    static Status create_ready_with_image_buffer(ImageBufferRef image, FormatDescriptionRef format,
                                                 const SampleTiming& timing,
                                                 std::shared_ptr<SampleBuffer>& out);
    const ImageBufferRef& image_buffer() const { return image_; }
    const FormatDescriptionRef& format() const { return format_; }
    const SampleTiming& timing() const { return timing_; }

private:
    SampleBuffer(ImageBufferRef image, FormatDescriptionRef format, const SampleTiming& timing)
        : image_(std::move(image)), format_(std::move(format)), timing_(timing) {}
    ImageBufferRef image_;
    FormatDescriptionRef format_;
    SampleTiming timing_;
};
using SampleBufferRef = std::shared_ptr<SampleBuffer>;

}  // namespace kestrovane::camera_service
