#pragma once
// Video frames in shared memory.
//
// A `PixelBuffer` is a move-only handle on a reference-counted surface: a block of memory from
// `memfd_create` that holds one frame in one of two pixel formats, laid out in planes whose rows
// may be padded. Because the memory is a memfd, a frame can be handed to another process (the
// camera service) without copying a pixel: send `fd()` over a Unix socket together with
// `offset()`, `size()` and `layout()`, and the receiver calls `PixelBuffer::wrap_memfd`.
//
// Surfaces are reference-counted: `retain()` gives a second handle on the same pixels (the
// equivalent of retaining a CVPixelBuffer); the memory goes away, or back to its pool, when the
// last handle is dropped. Handles may be moved to and dropped on any thread. Writing pixels while
// another thread reads the same surface is the caller's business, exactly as with the OS buffers
// this type replaces: producers fill a buffer before handing it on and do not touch it afterwards.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kestrovane/core/error.hpp"
#include "kestrovane/core/unique_fd.hpp"

namespace kestrovane::media {

/// Pixel formats, as FourCC codes with the first character in the most significant byte (the
/// same numbers CoreVideo uses: 'BGRA' = 0x42475241, '420f' = 0x34323066).
enum class PixelFormat : std::uint32_t {
    /// 32-bit pixels, bytes in memory: blue, green, red, alpha. One plane. Every captured frame.
    BGRA = 0x42475241u,
    /// '420f': bi-planar 4:2:0 YCbCr, 8 bits, full range (NV12). Plane 0 is luma (one byte per
    /// pixel), plane 1 interleaved Cb,Cr pairs, one pair per 2×2 block. Every rendered frame.
    NV12 = 0x34323066u,
};

/// The four characters of a format ("BGRA", "420f").
std::string fourcc_text(PixelFormat format);

/// Colour description carried with a buffer (CoreVideo's image-buffer attachments). Values are
/// the ITU-R names; `Unspecified` means the attachment is absent.
enum class YCbCrMatrix : std::uint8_t { Unspecified = 0, ITU_R_709_2 = 1, ITU_R_601_4 = 2 };
enum class ColorPrimaries : std::uint8_t { Unspecified = 0, ITU_R_709_2 = 1 };
enum class TransferFunction : std::uint8_t { Unspecified = 0, ITU_R_709_2 = 1 };

struct Attachments {
    YCbCrMatrix ycbcr_matrix = YCbCrMatrix::Unspecified;
    ColorPrimaries color_primaries = ColorPrimaries::Unspecified;
    TransferFunction transfer_function = TransferFunction::Unspecified;

    /// All three set to ITU-R BT.709-2: what every NV12 frame of the system carries.
    static constexpr Attachments bt709() {
        return {YCbCrMatrix::ITU_R_709_2, ColorPrimaries::ITU_R_709_2,
                TransferFunction::ITU_R_709_2};
    }
    friend bool operator==(const Attachments&, const Attachments&) = default;
};

/// Where one plane lies inside a surface.
struct PlaneLayout {
    std::size_t offset = 0;  ///< bytes from the start of the surface to the plane's first row
    std::size_t bytes_per_row = 0;       ///< row stride; at least `width * bytes_per_sample`
    std::uint32_t width = 0;             ///< samples per row (NV12 chroma: Cb,Cr pairs, ceil(W/2))
    std::uint32_t height = 0;            ///< rows (NV12 chroma: ceil(H/2))
    std::uint32_t bytes_per_sample = 0;  ///< BGRA 4, NV12 luma 1, NV12 chroma pair 2

    friend bool operator==(const PlaneLayout&, const PlaneLayout&) = default;
};

/// The complete memory layout of one surface: enough to interpret a memfd received from another
/// process.
struct SurfaceLayout {
    PixelFormat format = PixelFormat::BGRA;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t plane_count = 0;  ///< BGRA 1, NV12 2
    std::array<PlaneLayout, 2> planes{};
    std::size_t size = 0;  ///< total bytes of the surface (all planes with their padding)

    /// The layout this library uses for new surfaces: every row padded to a multiple of
    /// `row_alignment` bytes (a power of two, at least 1) and every plane starting on such a
    /// boundary. Fails for sizes above 32768 in either direction or a bad alignment.
    static core::Result<SurfaceLayout> make(PixelFormat format, std::uint32_t width,
                                            std::uint32_t height, std::size_t row_alignment = 64);

    /// Checks a layout that came from elsewhere: the plane count and plane sizes match the format
    /// and size, strides hold a whole row, and every plane lies inside `size`. An error names the
    /// first problem.
    core::Result<void> validate() const;

    friend bool operator==(const SurfaceLayout&, const SurfaceLayout&) = default;
};

namespace detail {
struct Surface;
struct PoolState;
}  // namespace detail

/// Owning handle of one frame. Move-only; `retain()` makes another handle on the same surface.
/// A moved-from or default-constructed handle is empty (`valid()` false) and must not be read.
class PixelBuffer {
public:
    PixelBuffer() = default;
    PixelBuffer(PixelBuffer&&) noexcept = default;
    PixelBuffer& operator=(PixelBuffer&&) noexcept = default;
    PixelBuffer(const PixelBuffer&) = delete;
    PixelBuffer& operator=(const PixelBuffer&) = delete;
    ~PixelBuffer() = default;

    /// A new buffer on its own fresh memfd surface, contents zero, no attachments (no pool).
    /// Error text: "CVPixelBufferCreate: " followed by the system error number in decimal.
    static core::Result<PixelBuffer> create(PixelFormat format, std::uint32_t width,
                                            std::uint32_t height);

    /// Adopts a memfd surface received from another process; `fd` is closed on failure too.
    /// `offset` is where the surface starts in the file (any value; need not be page aligned); the
    /// file must hold `offset + layout.size` bytes and be sealed against shrinking (F_SEAL_SHRINK),
    /// so the sender cannot pull the pages away while they are mapped here. The layout is validated
    /// first. The pixels are mapped shared, read-write, not copied.
    static core::Result<PixelBuffer> wrap_memfd(core::UniqueFd fd, std::size_t offset,
                                                SurfaceLayout layout, Attachments attachments = {});

    /// The tight NV12 bytes of this buffer (W·H bytes of luma rows, then H/2 rows of W bytes of
    /// interleaved Cb,Cr; no padding), or nothing when the format is not NV12.
    std::optional<std::vector<std::uint8_t>> to_nv12() const;

    /// A new NV12 buffer filled from tight NV12 bytes, with the BT.709 attachments.
    /// Errors: "NV12-Größe passt nicht" when `data.size() != width·height·3/2` (rounded down);
    /// "CVPixelBufferCreate: " + the system error number when the surface cannot be made.
    static core::Result<PixelBuffer> from_nv12(std::uint32_t width, std::uint32_t height,
                                               std::span<const std::uint8_t> data);

    /// Another handle on the same surface (the surface lives until both are dropped).
    PixelBuffer retain() const;

    bool valid() const noexcept { return static_cast<bool>(surface_); }
    explicit operator bool() const noexcept { return valid(); }

    PixelFormat format() const;
    std::uint32_t width() const;
    std::uint32_t height() const;
    std::uint32_t plane_count() const;
    const SurfaceLayout& layout() const;

    /// First byte of plane `plane`; rows are `bytes_per_row(plane)` apart. Null for an empty
    /// (zero-sized) surface.
    std::uint8_t* plane_data(std::uint32_t plane);
    const std::uint8_t* plane_data(std::uint32_t plane) const;
    std::size_t bytes_per_row(std::uint32_t plane) const;
    std::uint32_t plane_width(std::uint32_t plane) const;
    std::uint32_t plane_height(std::uint32_t plane) const;

    /// The surface's memfd (owned by the surface: dup it to keep it beyond the buffer's life),
    /// the byte offset of the surface inside that file and the surface's size in bytes.
    int fd() const;
    std::size_t offset() const;
    std::size_t size() const;

    /// Colour attachments. They belong to the surface, so every retained handle sees them; set
    /// them before the buffer is shared.
    const Attachments& attachments() const;
    void set_attachments(const Attachments& attachments);

    /// Number of handles on this surface (for tests and diagnostics).
    long use_count() const noexcept { return surface_.use_count(); }
    /// True when both handles refer to the same surface.
    bool same_surface(const PixelBuffer& other) const noexcept {
        return surface_ && surface_ == other.surface_;
    }

private:
    friend class PixelBufferPool;
    explicit PixelBuffer(std::shared_ptr<detail::Surface> surface) : surface_(std::move(surface)) {}
    std::shared_ptr<detail::Surface> surface_;
};

/// Hands out buffers of one format and size and takes their surfaces back when the last handle
/// of a buffer is dropped, so steady running allocates nothing. Copies share one pool. Surfaces
/// still out when the pool is dropped are freed when their buffers go. A recycled surface keeps
/// its old pixels (callers overwrite them) and loses its attachments.
class PixelBufferPool {
public:
    /// `max_idle`: how many returned surfaces are kept for reuse; beyond that they are freed.
    /// `row_alignment` as in `SurfaceLayout::make` (4 gives rows of exactly width·4 bytes, as an
    /// X server writes them). Fails like `SurfaceLayout::make` for bad sizes.
    static core::Result<PixelBufferPool> create(PixelFormat format, std::uint32_t width,
                                                std::uint32_t height, std::size_t max_idle = 8,
                                                std::size_t row_alignment = 64);

    /// A buffer from the idle list, or a new surface when none is idle.
    /// Error: "CVPixelBufferCreate: " + the system error number.
    core::Result<PixelBuffer> acquire() const;

    PixelFormat format() const;
    std::uint32_t width() const;
    std::uint32_t height() const;
    const SurfaceLayout& layout() const;
    /// Surfaces waiting for reuse right now.
    std::size_t idle_count() const;
    /// Surfaces this pool has allocated so far (recycled ones are not counted again).
    std::size_t allocated_count() const;

private:
    explicit PixelBufferPool(std::shared_ptr<detail::PoolState> state) : state_(std::move(state)) {}
    std::shared_ptr<detail::PoolState> state_;
};

}  // namespace kestrovane::media
