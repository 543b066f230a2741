/*
 * Keeps images in shared memory files (memfd) that can be passed to other processes, and reuses
 * them through a pool. SurfaceLayout works out where the planes lie; a Surface holds descriptor,
 * mapping and layout, and a PixelBuffer is a shared handle on one Surface. Surfaces are either
 * allocated here, from a layout made here, or adopted from a foreign descriptor after layout, file
 * size and seals have been checked. A pooled buffer's deleter puts its surface back on the idle
 * list instead of freeing it while the pool lives and has room.
 */
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <utility>

#include "kestrovane/core/unique_fd.hpp"
#include "kestrovane/media/pixel_buffer.hpp"

namespace kestrovane::media {

namespace {

// Bounds the size arithmetic: a BGRA surface at this limit with unpadded rows takes 32768 × 4 ×
// 32768 bytes, which is 4 GiB.
constexpr std::uint32_t kMaxDimension = 32768;

// The mask works only for a power of two, which SurfaceLayout::make checks beforehand. 100 aligned
// to 64 is 163 with the low six bits cleared, 128.
std::size_t align_up(std::size_t value, std::size_t alignment) {
    return (value + alignment - 1) & ~(alignment - 1);
}

core::Error create_error(int code) {
    return core::Error("CVPixelBufferCreate: " + std::to_string(code));
}

// Asked once and kept; 4096 stands in if the system gives no answer.
std::size_t page_size() {
    static const std::size_t size = [] {
        long v = sysconf(_SC_PAGESIZE);
        return v > 0 ? static_cast<std::size_t>(v) : std::size_t{4096};
    }();
    return size;
}

}  // namespace

namespace detail {

// One mapped memfd. `data` is where the surface's first byte lies inside the mapping (differs
// from the mapping's start only for wrapped surfaces whose offset is not page aligned). The
// mapping goes before the descriptor closes.
struct Surface {
    core::UniqueFd fd;
    core::MemoryMapping mapping;
    std::uint8_t* data = nullptr;
    // The offset as the caller gave it, not rounded to a page; 0 for surfaces allocated here.
    std::size_t file_offset = 0;
    SurfaceLayout layout;
    Attachments attachments;
};

// Shared by the pool's handles and held weakly by the buffers given out. The mutex guards `idle`
// and `allocated`; `layout` and `max_idle` are set before the state is shared and are read without
// it.
struct PoolState {
    SurfaceLayout layout;
    std::size_t max_idle = 0;
    mutable std::mutex mutex;
    std::vector<Surface*> idle;  // owned; freed in the destructor
    std::size_t allocated = 0;

    // Surfaces still in use are not in `idle`, so they survive the pool and are freed by their own
    // deleter.
    ~PoolState() {
        for (Surface* s : idle) delete s;
    }
};

}  // namespace detail

namespace {

using detail::PoolState;
using detail::Surface;

// A fresh memfd of `layout.size` bytes, mapped shared, sealed against resizing so that a
// receiving process can map it without fear of losing pages under its feet.
core::Result<std::unique_ptr<Surface>> allocate_surface(const SurfaceLayout& layout) {
    auto surface = std::make_unique<Surface>();
    surface->layout = layout;
    // Without MFD_ALLOW_SEALING the file starts out sealed against further seals, and the
    // F_ADD_SEALS call below would fail.
    surface->fd.reset(memfd_create("kestrovane-surface", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    const int fd = surface->fd.get();
    if (fd < 0) return core::fail(create_error(errno));
    // mmap refuses a length of zero, so an empty surface has a descriptor but no mapping, and
    // `data` stays null.
    if (layout.size > 0) {
        // A new memfd has length 0. It must get its size before it is mapped, because touching
        // pages past the end of the file raises SIGBUS. The added bytes read as zero.
        if (ftruncate(fd, static_cast<off_t>(layout.size)) != 0) {
            return core::fail(create_error(errno));
        }
        surface->mapping = core::MemoryMapping(
            mmap(nullptr, layout.size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0), layout.size);
        if (!surface->mapping) return core::fail(create_error(errno));
        surface->data = static_cast<std::uint8_t*>(surface->mapping.get());
    }
    // This has to follow ftruncate, which F_SEAL_GROW would forbid. F_SEAL_SEAL closes the set of
    // seals; writing to the pixels stays allowed.
    if (fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
        return core::fail(create_error(errno));
    }
    return surface;
}

}  // namespace

// The highest byte comes first: 0x42475241 gives "BGRA".
std::string fourcc_text(PixelFormat format) {
    const auto v = static_cast<std::uint32_t>(format);
    std::string text(4, ' ');
    for (int i = 0; i < 4; ++i) text[i] = static_cast<char>((v >> (24 - 8 * i)) & 0xff);
    return text;
}

// Lays the planes one after another with padded rows. NV12 at 5×3 with alignment 64: the luma rows
// take 64 bytes each, 192 in all. The chroma plane is 3×2 samples of 2 bytes, its 6-byte rows
// padded to 64, and starts at 192. The size is 192 + 128 = 320.
core::Result<SurfaceLayout> SurfaceLayout::make(PixelFormat format, std::uint32_t width,
                                                std::uint32_t height, std::size_t row_alignment) {
    // v & (v - 1) clears the lowest set bit, so it is zero for powers of two; zero itself passes
    // that test and is refused separately.
    if (row_alignment == 0 || (row_alignment & (row_alignment - 1)) != 0) {
        return core::fail("Zeilenausrichtung ungültig: " + std::to_string(row_alignment));
    }
    if (width > kMaxDimension || height > kMaxDimension) {
        return core::fail("Bildgröße zu groß: " + std::to_string(width) + "×" +
                          std::to_string(height));
    }
    SurfaceLayout layout;
    layout.format = format;
    layout.width = width;
    layout.height = height;
    // First byte behind the planes added so far; after the last plane it is the size of the
    // surface.
    std::size_t cursor = 0;
    auto add_plane = [&](std::uint32_t index, std::uint32_t pw, std::uint32_t ph,
                         std::uint32_t bps) {
        PlaneLayout& p = layout.planes[index];
        p.width = pw;
        p.height = ph;
        p.bytes_per_sample = bps;
        p.bytes_per_row = align_up(std::size_t{pw} * bps, row_alignment);
        p.offset = align_up(cursor, row_alignment);
        cursor = p.offset + p.bytes_per_row * ph;
    };
    switch (format) {
        case PixelFormat::BGRA:
            layout.plane_count = 1;
            add_plane(0, width, height, 4);
            break;
        case PixelFormat::NV12:
            layout.plane_count = 2;
            add_plane(0, width, height, 1);
            add_plane(1, (width + 1) / 2, (height + 1) / 2, 2);
            break;
        default:
            return core::fail("Pixelformat nicht unterstützt: " + fourcc_text(format));
    }
    layout.size = cursor;
    return layout;
}

// For layouts that were not built by make: wrap_memfd calls it before it maps anything. Rows may
// be longer than make would choose, but plane sizes must follow from format and image size, and
// each plane must end within `size`.
core::Result<void> SurfaceLayout::validate() const {
    std::uint32_t want_planes = 0;
    switch (format) {
        case PixelFormat::BGRA:
            want_planes = 1;
            break;
        case PixelFormat::NV12:
            want_planes = 2;
            break;
        default:
            return core::fail("Pixelformat nicht unterstützt: " + fourcc_text(format));
    }
    // Comes before the loop, which uses plane_count to index `planes`.
    if (plane_count != want_planes) {
        return core::fail("Ebenenzahl passt nicht zum Format: " + std::to_string(plane_count));
    }
    if (width > kMaxDimension || height > kMaxDimension) {
        return core::fail("Bildgröße zu groß: " + std::to_string(width) + "×" +
                          std::to_string(height));
    }
    for (std::uint32_t i = 0; i < plane_count; ++i) {
        const PlaneLayout& p = planes[i];
        std::uint32_t want_w = width, want_h = height, want_bps = 4;
        if (format == PixelFormat::NV12) {
            want_w = i == 0 ? width : (width + 1) / 2;
            want_h = i == 0 ? height : (height + 1) / 2;
            want_bps = i == 0 ? 1 : 2;
        }
        const std::string which = "Ebene " + std::to_string(i) + ": ";
        if (p.width != want_w || p.height != want_h || p.bytes_per_sample != want_bps) {
            return core::fail(which + "Maße passen nicht zum Bild");
        }
        if (p.bytes_per_row < std::size_t{p.width} * p.bytes_per_sample) {
            return core::fail(which + "Zeilenlänge zu klein");
        }
        // Everything below is bounded: width ≤ 32768, so only a huge stride could overflow.
        if (p.bytes_per_row > (std::numeric_limits<std::size_t>::max() / 2) / (kMaxDimension + 1)) {
            return core::fail(which + "Zeilenlänge zu groß");
        }
        // Cannot wrap: the check above keeps the row length below half the size_t range divided by
        // 32769, and the height is at most 32768.
        const std::size_t extent = p.bytes_per_row * p.height;
        // Compared by subtraction because offset + extent could wrap. With size 100 and offset 90,
        // an extent of 20 exceeds the 10 bytes left and is refused.
        if (p.offset > size || extent > size - p.offset) {
            return core::fail(which + "liegt außerhalb der Fläche");
        }
    }
    return {};
}

// Whatever make objected to, the caller sees only EINVAL in the error; the later system calls
// report their own errno.
core::Result<PixelBuffer> PixelBuffer::create(PixelFormat format, std::uint32_t width,
                                              std::uint32_t height) {
    auto layout = SurfaceLayout::make(format, width, height);
    if (!layout) return core::fail(create_error(EINVAL));
    auto surface = KV_TRY(allocate_surface(*layout));
    return PixelBuffer(std::shared_ptr<Surface>(std::move(surface)));
}

// Takes over the descriptor at once, so it is closed on the failure paths below too, together with
// the half-built surface.
core::Result<PixelBuffer> PixelBuffer::wrap_memfd(core::UniqueFd owned_fd, std::size_t offset,
                                                  SurfaceLayout layout, Attachments attachments) {
    auto surface = std::make_unique<Surface>();
    surface->fd = std::move(owned_fd);
    const int fd = surface->fd.get();
    if (fd < 0) return core::fail("Fläche übernehmen: ungültiger Dateideskriptor");
    KV_TRY(layout.validate(), "Fläche übernehmen");
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        return core::fail(std::string("Fläche übernehmen: ") + std::strerror(errno));
    }
    // The offset is tested first, so the subtraction after it cannot go below zero.
    if (st.st_size < 0 || offset > static_cast<std::size_t>(st.st_size) ||
        layout.size > static_cast<std::size_t>(st.st_size) - offset) {
        return core::fail("Fläche übernehmen: Datei kleiner als die Fläche");
    }
    // If the file could still shrink, its other holders could cut away pages and an access here
    // would end in SIGBUS. Files that do not support seals make the call fail and are refused as
    // well.
    const int seals = fcntl(fd, F_GET_SEALS);
    if (seals < 0 || (seals & F_SEAL_SHRINK) == 0) {
        return core::fail("Fläche übernehmen: Datei nicht gegen Verkleinern versiegelt");
    }
    surface->layout = layout;
    surface->attachments = attachments;
    surface->file_offset = offset;
    if (layout.size > 0) {
        // mmap takes only page-aligned file offsets, so the mapping begins earlier and `data`
        // skips the lead. With 4096-byte pages, offset 5000 maps from 4096 and `data` lies 904
        // bytes in.
        const std::size_t aligned = offset - offset % page_size();
        const std::size_t lead = offset - aligned;
        surface->mapping =
            core::MemoryMapping(mmap(nullptr, layout.size + lead, PROT_READ | PROT_WRITE,
                                     MAP_SHARED, fd, static_cast<off_t>(aligned)),
                                layout.size + lead);
        if (!surface->mapping) {
            return core::fail(std::string("Fläche übernehmen: ") + std::strerror(errno));
        }
        surface->data = static_cast<std::uint8_t*>(surface->mapping.get()) + lead;
    }
    return PixelBuffer(std::shared_ptr<Surface>(std::move(surface)));
}

// Packs the planes without row padding, luma first, then the interleaved chroma. A 4×2 image gives
// 8 luma and 4 chroma bytes, whatever its stride. An empty handle or another format gives nullopt.
std::optional<std::vector<std::uint8_t>> PixelBuffer::to_nv12() const {
    if (!surface_ || format() != PixelFormat::NV12) return std::nullopt;
    const std::size_t w = width();
    const std::size_t h = height();
    std::vector<std::uint8_t> out(w * h * 3 / 2);
    // An image without pixels gives an empty vector, not nullopt; it must leave here because its
    // planes have no data pointer.
    if (out.empty()) return out;
    const std::uint8_t* y = plane_data(0);
    const std::size_t y_stride = bytes_per_row(0);
    for (std::size_t row = 0; row < h; ++row) {
        std::memcpy(out.data() + row * w, y + row * y_stride, w);
    }
    const std::uint8_t* uv = plane_data(1);
    const std::size_t uv_stride = bytes_per_row(1);
    // A chroma row holds 2·ceil(W/2) ≥ W bytes, so copying W bytes stays inside it.
    for (std::size_t row = 0; row < h / 2; ++row) {
        std::memcpy(out.data() + w * h + row * w, uv + row * uv_stride, w);
    }
    return out;
}

core::Result<PixelBuffer> PixelBuffer::from_nv12(std::uint32_t width, std::uint32_t height,
                                                 std::span<const std::uint8_t> data) {
    // Widened before multiplying, as width × height can exceed 32 bits. The copies below rely on
    // this exact length.
    const std::uint64_t want = std::uint64_t{width} * height * 3 / 2;
    if (data.size() != want) return core::fail("NV12-Größe passt nicht");
    auto buffer = KV_TRY(create(PixelFormat::NV12, width, height));
    const std::size_t w = width;
    const std::size_t h = height;
    if (w * h > 0) {
        std::uint8_t* y = buffer.plane_data(0);
        const std::size_t y_stride = buffer.bytes_per_row(0);
        for (std::size_t row = 0; row < h; ++row) {
            std::memcpy(y + row * y_stride, data.data() + row * w, w);
        }
        std::uint8_t* uv = buffer.plane_data(1);
        const std::size_t uv_stride = buffer.bytes_per_row(1);
        for (std::size_t row = 0; row < h / 2; ++row) {
            std::memcpy(uv + row * uv_stride, data.data() + w * h + row * w, w);
        }
    }
    // The raw bytes carry no colour description, so the buffer is marked as BT.709.
    buffer.set_attachments(Attachments::bt709());
    return buffer;
}

// Copies the handle, not the pixels: both buffers share one Surface, including later changes to
// its attachments.
PixelBuffer PixelBuffer::retain() const { return PixelBuffer(surface_); }

// These accessors follow surface_ without a check, so they need a buffer that holds a surface.
PixelFormat PixelBuffer::format() const { return surface_->layout.format; }
std::uint32_t PixelBuffer::width() const { return surface_->layout.width; }
std::uint32_t PixelBuffer::height() const { return surface_->layout.height; }
std::uint32_t PixelBuffer::plane_count() const { return surface_->layout.plane_count; }
const SurfaceLayout& PixelBuffer::layout() const { return surface_->layout; }

// Null for a plane the format does not have and for a surface of size zero.
std::uint8_t* PixelBuffer::plane_data(std::uint32_t plane) {
    if (surface_->data == nullptr || plane >= surface_->layout.plane_count) return nullptr;
    return surface_->data + surface_->layout.planes[plane].offset;
}
const std::uint8_t* PixelBuffer::plane_data(std::uint32_t plane) const {
    if (surface_->data == nullptr || plane >= surface_->layout.plane_count) return nullptr;
    return surface_->data + surface_->layout.planes[plane].offset;
}
std::size_t PixelBuffer::bytes_per_row(std::uint32_t plane) const {
    return plane < surface_->layout.plane_count ? surface_->layout.planes[plane].bytes_per_row : 0;
}
std::uint32_t PixelBuffer::plane_width(std::uint32_t plane) const {
    return plane < surface_->layout.plane_count ? surface_->layout.planes[plane].width : 0;
}
std::uint32_t PixelBuffer::plane_height(std::uint32_t plane) const {
    return plane < surface_->layout.plane_count ? surface_->layout.planes[plane].height : 0;
}

int PixelBuffer::fd() const { return surface_->fd.get(); }
std::size_t PixelBuffer::offset() const { return surface_->file_offset; }
std::size_t PixelBuffer::size() const { return surface_->layout.size; }

const Attachments& PixelBuffer::attachments() const { return surface_->attachments; }
void PixelBuffer::set_attachments(const Attachments& attachments) {
    surface_->attachments = attachments;
}

// Fixes the layout for the pool's lifetime but allocates nothing; surfaces come with the first
// acquire.
core::Result<PixelBufferPool> PixelBufferPool::create(PixelFormat format, std::uint32_t width,
                                                      std::uint32_t height, std::size_t max_idle,
                                                      std::size_t row_alignment) {
    auto state = std::make_shared<PoolState>();
    state->layout = KV_TRY(SurfaceLayout::make(format, width, height, row_alignment));
    state->max_idle = max_idle;
    return PixelBufferPool(std::move(state));
}

// Takes the surface returned last, if there is one. Its pixels are still those of the previous
// use; only the attachments are reset.
core::Result<PixelBuffer> PixelBufferPool::acquire() const {
    Surface* raw = nullptr;
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->idle.empty()) {
            raw = state_->idle.back();
            state_->idle.pop_back();
        }
    }
    // Allocated outside the lock, so the system calls do not hold up other threads that take or
    // return buffers. The counter goes up only on success.
    if (raw == nullptr) {
        raw = KV_TRY(allocate_surface(state_->layout)).release();
        std::lock_guard lock(state_->mutex);
        ++state_->allocated;
    }
    raw->attachments = {};
    // The deleter holds the pool only weakly: buffers may outlive it, and then free their surface.
    std::weak_ptr<PoolState> weak = state_;
    return PixelBuffer(std::shared_ptr<Surface>(raw, [weak](Surface* s) {
        if (auto pool = weak.lock()) {
            std::lock_guard lock(pool->mutex);
            // With max_idle 0 nothing is kept and each surface is freed on return.
            if (pool->idle.size() < pool->max_idle) {
                pool->idle.push_back(s);
                return;
            }
        }
        delete s;
    }));
}

PixelFormat PixelBufferPool::format() const { return state_->layout.format; }
std::uint32_t PixelBufferPool::width() const { return state_->layout.width; }
std::uint32_t PixelBufferPool::height() const { return state_->layout.height; }
const SurfaceLayout& PixelBufferPool::layout() const { return state_->layout; }
// Locked because buffers may come back on other threads; the number can be out of date as soon as
// it is returned.
std::size_t PixelBufferPool::idle_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->idle.size();
}
// Counts the surfaces made so far. It does not go down when one is freed.
std::size_t PixelBufferPool::allocated_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->allocated;
}

}  // namespace kestrovane::media
