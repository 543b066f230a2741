#include <kestrovane/camera_service/image_buffer.hpp>

#include "try_status.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

namespace kestrovane::camera_service {

std::uint32_t ImageLayout::min_row_bytes(std::int32_t width, int plane) {
    auto w = static_cast<std::uint32_t>(width);
    return plane == 0 ? w : (w + 1) / 2 * 2;
}

std::uint32_t ImageLayout::plane_rows(std::int32_t height, int plane) {
    auto h = static_cast<std::uint32_t>(height);
    return plane == 0 ? h : (h + 1) / 2;
}

ImageLayout ImageLayout::nv12(std::int32_t width, std::int32_t height,
                              std::uint32_t row_alignment) {
    ImageLayout l;
    l.pixel_format = kPixelFormat420f;
    l.width = width;
    l.height = height;
    if (row_alignment == 0) row_alignment = 1;
    std::uint64_t offset = 0;
    for (int p = 0; p < 2; ++p) {
        std::uint32_t row = min_row_bytes(width, p);
        row = (row + row_alignment - 1) / row_alignment * row_alignment;
        l.planes[p].offset = offset;
        l.planes[p].bytes_per_row = row;
        l.planes[p].height = plane_rows(height, p);
        offset += std::uint64_t(row) * l.planes[p].height;
    }
    l.size = offset;
    return l;
}

Status validate_layout(const ImageLayout& l) {
    if (l.pixel_format != kPixelFormat420f) return kInvalidArgument;
    if (l.width <= 0 || l.height <= 0 || l.width > kMaxDimension || l.height > kMaxDimension)
        return kInvalidArgument;
    std::uint64_t end[2], begin[2];
    for (int p = 0; p < 2; ++p) {
        const auto& pl = l.planes[p];
        // Rows may be padded, but not without bound: what is mapped stays near the frame's size.
        const std::uint32_t min_row = ImageLayout::min_row_bytes(l.width, p);
        if (pl.bytes_per_row < min_row || pl.bytes_per_row > min_row + 4096)
            return kInvalidArgument;
        if (pl.height != ImageLayout::plane_rows(l.height, p)) return kInvalidArgument;
        if (pl.offset > l.size) return kInvalidArgument;
        std::uint64_t bytes = std::uint64_t(pl.bytes_per_row) * pl.height;
        if (bytes > l.size - pl.offset) return kInvalidArgument;
        begin[p] = pl.offset;
        end[p] = pl.offset + bytes;
    }
    if (begin[0] < end[1] && begin[1] < end[0]) return kInvalidArgument;  // planes overlap
    // A frame is mapped from its first plane to the end of its last one, and a received frame is
    // mapped populated: planes set far apart in a large sparse memfd would make the reader fill
    // that whole hole with memory. A real frame's planes follow each other within an alignment.
    const std::uint64_t gap = begin[0] < begin[1] ? begin[1] - end[0] : begin[0] - end[1];
    if (gap > kMaxPlaneGap) return kInvalidArgument;
    return kOk;
}

ImageBuffer::ImageBuffer(core::UniqueFd fd, const ImageLayout& layout, bool writable)
    : fd_(std::move(fd)), layout_(layout), writable_(writable) {}

Status ImageBuffer::create(std::int32_t width, std::int32_t height, std::uint32_t pixel_format,
                           std::shared_ptr<ImageBuffer>& out, std::uint32_t row_alignment) {
    if (pixel_format != kPixelFormat420f) return kInvalidArgument;
    ImageLayout layout = ImageLayout::nv12(width, height, row_alignment);
    KV_TRY_STATUS(validate_layout(layout));
    core::UniqueFd fd(::memfd_create("kestrovane-frame", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!fd) return -errno;
    if (::ftruncate(fd.get(), static_cast<off_t>(layout.size)) != 0) return -errno;
    // The size never changes again, so a receiver can map it without fearing a shrink.
    ::fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW);
    out.reset(new ImageBuffer(std::move(fd), layout, true));
    if (!out->map()) {
        out.reset();
        return -ENOMEM;
    }
    return kOk;
}

Status ImageBuffer::wrap(core::UniqueFd fd, const ImageLayout& layout,
                         std::shared_ptr<ImageBuffer>& out) {
    if (!fd) return kInvalidArgument;
    KV_TRY_STATUS(validate_layout(layout));
    // A descriptor opened write-only cannot be mapped to be read, here or by any viewer.
    const int mode = ::fcntl(fd.get(), F_GETFL);
    if (mode < 0) return -errno;
    if ((mode & O_ACCMODE) == O_WRONLY) return kInvalidArgument;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return -errno;
    if (!S_ISREG(st.st_mode)) return kInvalidArgument;
    // The seals before the size: memory its sender could still shrink would fault (SIGBUS) while
    // we read it, and a size read before the seal is in place proves nothing.
    int seals = ::fcntl(fd.get(), F_GET_SEALS);
    if (seals < 0 || (seals & F_SEAL_SHRINK) == 0) return kInvalidArgument;
    if (::fstat(fd.get(), &st) != 0) return -errno;
    if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) < layout.size)
        return kInvalidArgument;
    out.reset(new ImageBuffer(std::move(fd), layout, false));
    return kOk;
}

int ImageBuffer::read_only_fd() const {
    std::lock_guard lock(map_mutex_);
    if (!read_only_fd_) {
        // A new open file description of the same memory, so its holder can map it to read but
        // never to write, whatever the access of the descriptor this process holds.
        const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
        read_only_fd_.reset(::open(self.c_str(), O_RDONLY | O_CLOEXEC));
    }
    return read_only_fd_.get();
}

std::uint8_t* ImageBuffer::map() const {
    std::lock_guard lock(map_mutex_);
    if (!mapping_) {
        // Only the pages the planes lie on: the memory may be a larger file shared by frames.
        const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
        std::uint64_t begin = UINT64_MAX, end = 0;
        for (const auto& pl : layout_.planes) {
            begin = std::min(begin, pl.offset);
            end = std::max(end, pl.offset + std::uint64_t(pl.bytes_per_row) * pl.height);
        }
        begin = begin / page * page;
        int prot = writable_ ? PROT_READ | PROT_WRITE : PROT_READ;
        // A frame from another process is mapped to be read whole at once: taking all its pages
        // in one go is much cheaper than a fault per page. Only up to the size of the largest
        // frame a camera format has, though: a sender's huge sparse memory would otherwise be
        // filled in whole here, where a scaler reads only the rows it samples.
        const bool populate = !writable_ && end - begin <= kMaxPopulateBytes;
        int flags = populate ? MAP_SHARED | MAP_POPULATE : MAP_SHARED;
        core::MemoryMapping mapping(
            ::mmap(nullptr, end - begin, prot, flags, fd_.get(), static_cast<off_t>(begin)),
            end - begin);
        if (!mapping) return nullptr;
        mapping_ = std::move(mapping);
        map_offset_ = begin;
    }
    return static_cast<std::uint8_t*>(mapping_.get());
}

const std::uint8_t* ImageBuffer::plane(int index) const {
    if (index < 0 || index > 1) return nullptr;
    std::uint8_t* base = map();
    return base ? base + (layout_.planes[index].offset - map_offset_) : nullptr;
}

std::uint8_t* ImageBuffer::mutable_plane(int index) {
    if (!writable_) return nullptr;
    return const_cast<std::uint8_t*>(plane(index));
}

Status ImageBufferPool::create(std::int32_t width, std::int32_t height, std::uint32_t pixel_format,
                               std::unique_ptr<ImageBufferPool>& out) {
    if (pixel_format != kPixelFormat420f) return kInvalidArgument;
    if (validate_layout(ImageLayout::nv12(width, height)) != kOk) return kInvalidArgument;
    out.reset(new ImageBufferPool(width, height, pixel_format));
    return kOk;
}

Status ImageBufferPool::create_buffer(ImageBufferRef& out) {
    // A few frames in rotation before any is reused, so that a frame just sent is not rewritten
    // while its readers still look at it.
    constexpr std::size_t kMinimum = 4;
    constexpr std::size_t kMaximum = 32;
    if (buffers_.size() >= kMinimum) {
        for (std::size_t i = 0; i < buffers_.size(); ++i) {
            std::size_t k = (next_ + i) % buffers_.size();
            if (buffers_[k].use_count() == 1) {
                next_ = (k + 1) % buffers_.size();
                out = buffers_[k];
                return kOk;
            }
        }
        if (buffers_.size() >= kMaximum) return kQueueFull;
    }
    ImageBufferRef fresh;
    KV_TRY_STATUS(ImageBuffer::create(width_, height_, format_, fresh));
    buffers_.push_back(fresh);
    out = std::move(fresh);
    return kOk;
}

Status SampleBuffer::create_ready_with_image_buffer(ImageBufferRef image,
                                                    FormatDescriptionRef format,
                                                    const SampleTiming& timing,
                                                    std::shared_ptr<SampleBuffer>& out) {
    if (!image || !format) return kInvalidArgument;
    if (format->width != image->width() || format->height != image->height() ||
        format->pixel_format != image->pixel_format())
        return kInvalidArgument;
    out.reset(new SampleBuffer(std::move(image), std::move(format), timing));
    return kOk;
}

}  // namespace kestrovane::camera_service
