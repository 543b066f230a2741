/*
 * Tests time conversion, format descriptions, plane layouts, image buffers, their pool, sample
 * buffers and scaling. Layout tests start from a valid NV12 layout and alter it; the wrap tests
 * hand over descriptors from sealed_memfd() or ones that must be refused. The scaling tests fill a
 * source frame, transfer it and compare the result with reference(), a floating-point model, or
 * with values known in advance. Each test builds its own buffers and shares no state with the
 * others.
 */
#include <kestrovane/camera_service/image_buffer.hpp>
#include <kestrovane/camera_service/pixel_transfer.hpp>
#include <kestrovane/camera_service/types.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <string>

namespace kestrovane::camera_service {
namespace {

// The size is set before the seal. F_SEAL_SHRINK then keeps the file from getting smaller, so
// pages that a reader has mapped cannot be cut off. The content reads as zeros until something is
// written.
core::UniqueFd sealed_memfd(std::uint64_t size) {
    core::UniqueFd fd(::memfd_create("frame", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    EXPECT_EQ(::ftruncate(fd.get(), static_cast<off_t>(size)), 0);
    EXPECT_EQ(::fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK), 0);
    return fd;
}

TEST(Time, NanosecondsOfATime) {
    struct Case {
        Time t;
        std::int64_t ns;
    };
    const Case cases[] = {
        {Time::make(1, 30), 33'333'333},
        {Time::make(1'500'000'000, 1'000'000'000), 1'500'000'000},
        {Time::make(90000, 90000), 1'000'000'000},
        {Time::make(5, 0), 0},   // timescale 0
        {Time::make(5, -1), 0},  // below 1
        // value × 1e9 overflows 64 bits; the 128-bit intermediate keeps it exact.
        {Time::make(INT64_MAX / 1000, 1'000'000), (INT64_MAX / 1000) * 1000},
        {Time::make(-1, 30), -33'333'333},
    };
    for (const auto& c : cases)
        EXPECT_EQ(time_to_nanoseconds(c.t), c.ns) << c.t.value << "/" << c.t.timescale;
    EXPECT_EQ(host_time_now().timescale, 1'000'000'000);
    EXPECT_TRUE(host_time_now().is_valid());
    EXPECT_FALSE(Time::invalid().is_valid());
}

TEST(FormatDescription, SizesOutsideTheRangeAreRefused) {
    FormatDescriptionRef f;
    EXPECT_EQ(format_description_create(kPixelFormat420f, 1920, 1080, f), kOk);
    EXPECT_EQ(f->width, 1920);
    // A width of 0, a height of 0, a negative width and a width one above the limit.
    for (auto [w, h] : {std::pair{0, 10}, {10, 0}, {-4, 10}, {kMaxDimension + 1, 10}}) {
        FormatDescriptionRef bad;
        EXPECT_EQ(format_description_create(kPixelFormat420f, w, h, bad), kInvalidArgument)
            << w << "x" << h;
        // A refused call must not leave a description behind.
        EXPECT_FALSE(bad);
    }
}

TEST(ImageLayout, TightAndPaddedLayouts) {
    // Both sides are odd, so chroma rounds up: 1921 pixels need 961 pairs or 1922 bytes a row, and
    // 1081 rows need 541.
    auto tight = ImageLayout::nv12(1921, 1081);
    EXPECT_EQ(tight.planes[0].bytes_per_row, 1921u);
    EXPECT_EQ(tight.planes[1].bytes_per_row, 1922u);  // odd width: a whole CbCr pair per 2 pixels
    EXPECT_EQ(tight.planes[1].height, 541u);
    EXPECT_EQ(tight.planes[1].offset, 1921u * 1081u);
    EXPECT_EQ(tight.size, 1921u * 1081u + 1922u * 541u);
    EXPECT_EQ(validate_layout(tight), kOk);
    // Rows are padded to a multiple of 64, so 1000 becomes 16 × 64 = 1024.
    auto padded = ImageLayout::nv12(1000, 10, 64);
    EXPECT_EQ(padded.planes[0].bytes_per_row, 1024u);
    EXPECT_EQ(validate_layout(padded), kOk);
    // Planes may be apart by up to the allowed gap, in either order.
    auto apart = ImageLayout::nv12(64, 32);
    // The size has to grow along with the offset, or the chroma plane would end beyond the memory
    // and be refused for that.
    apart.planes[1].offset += kMaxPlaneGap;
    apart.size += kMaxPlaneGap;
    EXPECT_EQ(validate_layout(apart), kOk);
    auto swapped = ImageLayout::nv12(64, 32);
    // Chroma moves to the front with 16 rows of 64 bytes, so luma starts at 1024 and the total
    // size stays 3072.
    swapped.planes[1].offset = 0;
    swapped.planes[0].offset =
        std::uint64_t(swapped.planes[1].bytes_per_row) * swapped.planes[1].height;
    EXPECT_EQ(validate_layout(swapped), kOk);
}

TEST(ImageLayout, BrokenLayoutsAreRefused) {
    struct Case {
        const char* what;
        // The lambdas capture nothing, so a plain function pointer can hold them.
        void (*change)(ImageLayout&);
    };
    const Case cases[] = {
        {"other pixel format", [](ImageLayout& l) { l.pixel_format = fourcc("BGRA"); }},
        {"zero width", [](ImageLayout& l) { l.width = 0; }},
        {"huge height", [](ImageLayout& l) { l.height = 100000; }},
        {"row shorter than the picture", [](ImageLayout& l) { l.planes[0].bytes_per_row = 10; }},
        {"rows padded beyond reason", [](ImageLayout& l) { l.planes[0].bytes_per_row = 1u << 20; }},
        {"chroma rows missing", [](ImageLayout& l) { l.planes[1].height -= 1; }},
        {"plane beyond the memory", [](ImageLayout& l) { l.planes[1].offset = l.size; }},
        {"memory too small", [](ImageLayout& l) { l.size -= 1; }},
        {"offset overflowing", [](ImageLayout& l) { l.planes[1].offset = UINT64_MAX - 10; }},
        {"planes overlapping", [](ImageLayout& l) { l.planes[1].offset = 100; }},
        // Everything between the planes would be mapped and populated by the reader.
        {"chroma far behind luma",
         [](ImageLayout& l) {
             // Offset and size grow by the same amount, so the plane still lies inside the memory
             // and the gap alone is at fault.
             l.planes[1].offset += std::uint64_t(1) << 36;
             l.size += std::uint64_t(1) << 36;
         }},
        {"luma far behind chroma",
         [](ImageLayout& l) {
             // Uses the size before it is replaced below: 3072 + kMaxPlaneGap + 1. Chroma then
             // fills 0 to 1024, which leaves a gap above the limit, while the new size still
             // covers luma to its end.
             l.planes[0].offset = l.size + kMaxPlaneGap + 1;
             l.planes[1].offset = 0;
             l.size =
                 l.planes[0].offset + std::uint64_t(l.planes[0].bytes_per_row) * l.planes[0].height;
         }},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh valid layout, so the changes do not add up.
        auto l = ImageLayout::nv12(64, 32);
        c.change(l);
        EXPECT_EQ(validate_layout(l), kInvalidArgument) << c.what;
    }
}

TEST(ImageBuffer, WrapChecksTheMemoryItIsGiven) {
    auto layout = ImageLayout::nv12(64, 32);
    ImageBufferRef out;
    // Sealed memory of the right size works and is read-only on this side.
    ASSERT_EQ(ImageBuffer::wrap(sealed_memfd(layout.size), layout, out), kOk);
    EXPECT_TRUE(out->plane(0));
    // The frame belongs to the sender, so a wrapped buffer offers no writable plane.
    EXPECT_FALSE(out->mutable_plane(0));
    // Planes that lie deep inside a larger file map only their own pages.
    auto far = layout;
    // With pages of 4096 bytes, offset 12388 is three pages and 100 bytes. A mapping has to begin
    // on a page boundary, so wrap() must start at or before 12288 and account for the rest when it
    // forms the plane pointers.
    for (auto& p : far.planes) p.offset += 3 * 4096 + 100;
    far.size = layout.size + 3 * 4096 + 100;
    core::UniqueFd big = sealed_memfd(far.size);
    std::vector<std::uint8_t> marker(layout.size, 0x5A);
    ASSERT_EQ(::pwrite(big.get(), marker.data(), marker.size(), 3 * 4096 + 100),
              ssize_t(marker.size()));
    ASSERT_EQ(ImageBuffer::wrap(std::move(big), far, out), kOk);
    ASSERT_TRUE(out->plane(0) && out->plane(1));
    // This and the next line look at the first luma and the last chroma byte, the two ends of the
    // marked range; a wrong correction for the page start would miss the marker at one of them.
    EXPECT_EQ(out->plane(0)[0], 0x5A);
    EXPECT_EQ(out->plane(1)[std::size_t(out->bytes_per_row(1)) * out->plane_height(1) - 1], 0x5A);
    // Memory the sender could still shrink under us.
    core::UniqueFd unsealed(::memfd_create("unsealed", MFD_CLOEXEC));
    // A memfd made without MFD_ALLOW_SEALING refuses later seals, so its owner could not make up
    // for the missing one.
    ASSERT_EQ(::ftruncate(unsealed.get(), static_cast<off_t>(layout.size)), 0);
    EXPECT_EQ(ImageBuffer::wrap(std::move(unsealed), layout, out), kInvalidArgument);
    // Too small, not memory at all, or nothing.
    core::UniqueFd small(::memfd_create("small", MFD_CLOEXEC));
    ASSERT_EQ(::ftruncate(small.get(), 100), 0);
    EXPECT_EQ(ImageBuffer::wrap(std::move(small), layout, out), kInvalidArgument);
    int p[2];
    // The read end of a pipe can be read but is not memory: it has no seals and cannot be mapped.
    ASSERT_EQ(::pipe(p), 0);
    core::UniqueFd read_end(p[0]), write_end(p[1]);
    EXPECT_EQ(ImageBuffer::wrap(std::move(read_end), layout, out), kInvalidArgument);
    EXPECT_EQ(ImageBuffer::wrap(core::UniqueFd(), layout, out), kInvalidArgument);
    // Shrunk and only then sealed: the seal holds, the size it holds is too small.
    core::UniqueFd shrunk(::memfd_create("shrunk", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    ASSERT_EQ(::ftruncate(shrunk.get(), static_cast<off_t>(layout.size)), 0);
    // Must come before the seal, as the kernel would refuse to shrink the file afterwards. The
    // case shows that checking the seal without the size would not be enough.
    ASSERT_EQ(::ftruncate(shrunk.get(), 100), 0);
    ASSERT_EQ(::fcntl(shrunk.get(), F_ADD_SEALS, F_SEAL_SHRINK), 0);
    EXPECT_EQ(ImageBuffer::wrap(std::move(shrunk), layout, out), kInvalidArgument);
    // Good memory behind a descriptor that cannot read it.
    core::UniqueFd good = sealed_memfd(layout.size);
    // Opening through /proc gives a new open file description with its own access mode, whereas
    // dup() would keep read access. Size and seals belong to the file and are still right, so the
    // access mode is the one thing left to object to.
    const std::string link = "/proc/self/fd/" + std::to_string(good.get());
    core::UniqueFd write_only(::open(link.c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(write_only);
    EXPECT_EQ(ImageBuffer::wrap(std::move(write_only), layout, out), kInvalidArgument);
}

TEST(ImageBuffer, ReadOnlyDescriptorShowsTheSameMemoryAndRefusesWrites) {
    ImageBufferRef own;
    ASSERT_EQ(ImageBuffer::create(64, 32, kPixelFormat420f, own), kOk);
    // Byte 5 of the first luma row, looked up again at the end through a separate mapping.
    own->mutable_plane(0)[5] = 0x77;
    const int fd = own->read_only_fd();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(own->read_only_fd(), fd) << "opened once, then kept";
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_ACCMODE, O_RDONLY);
    const auto size = static_cast<std::size_t>(own->layout().size);
    // A shared writable mapping needs a descriptor opened for writing, so the kernel refuses this
    // one. The same call with PROT_READ alone works below, which ties the refusal to the write
    // access.
    EXPECT_EQ(::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0), MAP_FAILED);
    void* p = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    ASSERT_NE(p, MAP_FAILED);
    EXPECT_EQ(static_cast<const std::uint8_t*>(p)[own->layout().planes[0].offset + 5], 0x77);
    ::munmap(p, size);
}

TEST(ImageBufferPool, ReusesFramesOnlyOnceTheirUsersLetGo) {
    std::unique_ptr<ImageBufferPool> pool;
    ASSERT_EQ(ImageBufferPool::create(64, 32, kPixelFormat420f, pool), kOk);
    std::vector<ImageBufferRef> held;
    for (int i = 0; i < 6; ++i) {
        ImageBufferRef b;
        ASSERT_EQ(pool->create_buffer(b), kOk);
        // While earlier buffers are held, the pool must not hand any of them out again.
        for (auto& h : held) EXPECT_NE(h.get(), b.get());
        held.push_back(b);
    }
    EXPECT_EQ(pool->allocated(), 6u);
    // Dropping the references is all it takes to make the buffers free again; there is no call to
    // return them.
    held.clear();
    // Steady use after that allocates nothing more.
    for (int i = 0; i < 20; ++i) {
        // Goes out of scope with each pass, so at most one of the six buffers is in use at a time.
        ImageBufferRef b;
        ASSERT_EQ(pool->create_buffer(b), kOk);
    }
    EXPECT_EQ(pool->allocated(), 6u);
}

TEST(SampleBuffer, DescriptionMustMatchTheFrame) {
    ImageBufferRef img;
    ASSERT_EQ(ImageBuffer::create(64, 32, kPixelFormat420f, img), kOk);
    FormatDescriptionRef right, wrong;
    format_description_create(kPixelFormat420f, 64, 32, right);
    // The sides are swapped, so pixel format and pixel count still agree and only comparing width
    // and height tells the two apart.
    format_description_create(kPixelFormat420f, 32, 64, wrong);
    SampleBufferRef s;
    EXPECT_EQ(SampleBuffer::create_ready_with_image_buffer(img, right, {}, s), kOk);
    EXPECT_EQ(SampleBuffer::create_ready_with_image_buffer(img, wrong, {}, s), kInvalidArgument);
    EXPECT_EQ(SampleBuffer::create_ready_with_image_buffer(nullptr, right, {}, s),
              kInvalidArgument);
}

// Floating-point bilinear reference for one plane.
double reference(const std::vector<std::uint8_t>& src, int sw, int sh, int ch, int dw, int dh,
                 int dx, int dy, int c) {
    // Maps the centre of an output pixel into the source. From 1280 to 1920, d = 1 gives 1.5 ×
    // 1280 / 1920 − 0.5 = 0.5, while d = 0 gives about −0.17 and is clamped to 0.
    auto pos = [](int d, int s, int dd) {
        return std::clamp((d + 0.5) * s / dd - 0.5, 0.0, double(s - 1));
    };
    double sx = pos(dx, sw, dw), sy = pos(dy, sh, dh);
    // The second neighbour stops at the last column or row, so at the far edge both samples are
    // the same pixel and the weights do not matter.
    int x0 = int(sx), y0 = int(sy), x1 = std::min(x0 + 1, sw - 1), y1 = std::min(y0 + 1, sh - 1);
    double fx = sx - x0, fy = sy - y0;
    // Expects tight rows of sw × ch bytes; with ch = 2, c selects one of the two interleaved
    // chroma bytes.
    auto at = [&](int x, int y) { return double(src[(std::size_t(y) * sw + x) * ch + c]); };
    return (at(x0, y0) * (1 - fx) + at(x1, y0) * fx) * (1 - fy) +
           (at(x0, y1) * (1 - fx) + at(x1, y1) * fx) * fy;
}

TEST(PixelTransfer, ScalesBothPlanesLikeTheBilinearReference) {
    struct Case {
        int sw, sh, dw, dh;
    };
    // Enlarging, shrinking, a very large factor, odd sizes that shrink in width but grow in
    // height, a source whose chroma plane is a single pair, and equal sizes.
    const Case cases[] = {{1280, 720, 1920, 1080}, {1920, 1080, 1280, 720},
                          {64, 36, 3840, 2160},    {333, 111, 200, 300},
                          {2, 2, 1280, 720},       {1920, 1080, 1920, 1080}};
    // One session serves all cases, so it must also cope with sizes that change from call to call.
    std::unique_ptr<PixelTransferSession> session;
    ASSERT_EQ(PixelTransferSession::create(session), kOk);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.sw) + "x" + std::to_string(c.sh) + " -> " +
                     std::to_string(c.dw) + "x" + std::to_string(c.dh));
        ImageBufferRef src, dst;
        ASSERT_EQ(ImageBuffer::create(c.sw, c.sh, kPixelFormat420f, src), kOk);
        ASSERT_EQ(ImageBuffer::create(c.dw, c.dh, kPixelFormat420f, dst), kOk);
        // Planes as tight arrays for the reference, written into the padded frame.
        std::vector<std::vector<std::uint8_t>> planes(2);
        for (int p = 0; p < 2; ++p) {
            // Chroma has half the width, rounded up, and two bytes per pixel: 333 pixels give 167
            // pairs or 334 bytes a row.
            const int w = p == 0 ? c.sw : (c.sw + 1) / 2, ch = p == 0 ? 1 : 2,
                      h = int(src->plane_height(p));
            planes[p].resize(std::size_t(w) * h * ch);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w * ch; ++x) {
                    // Neighbours differ by 37 across and 91 down, modulo 251, and the planes by an
                    // offset, so a shifted sample or a mixed-up plane stands out.
                    auto v = std::uint8_t((x * 37 + y * 91 + p * 50) % 251);
                    planes[p][std::size_t(y) * w * ch + x] = v;
                    // The frame's rows may be padded, so it is indexed by bytes_per_row and not by
                    // the tight width used for the reference.
                    src->mutable_plane(p)[std::size_t(y) * src->bytes_per_row(p) + x] = v;
                }
        }
        ASSERT_EQ(session->transfer_image(*src, *dst), kOk);
        int worst = 0;
        for (int p = 0; p < 2; ++p) {
            const int sw = p == 0 ? c.sw : (c.sw + 1) / 2, sh = int(src->plane_height(p));
            const int dw = p == 0 ? c.dw : (c.dw + 1) / 2, dh = int(dst->plane_height(p)),
                      ch = p == 0 ? 1 : 2;
            for (int y = 0; y < dh; y += 3)
                for (int x = 0; x < dw; x += 3)
                    for (int k = 0; k < ch; ++k) {
                        double want = reference(planes[p], sw, sh, ch, dw, dh, x, y, k);
                        int got = dst->plane(
                            p)[std::size_t(y) * dst->bytes_per_row(p) + std::size_t(x) * ch + k];
                        worst = std::max(worst, int(std::lround(std::fabs(got - want))));
                    }
        }
        // Leaves two levels for rounding in the session's own arithmetic.
        EXPECT_LE(worst, 2);
    }
}

TEST(PixelTransfer, FlatPicturesStayFlatAndEdgesAreReached) {
    std::unique_ptr<PixelTransferSession> session;
    PixelTransferSession::create(session);
    ImageBufferRef src, dst;
    ImageBuffer::create(1280, 720, kPixelFormat420f, src);
    ImageBuffer::create(1920, 1080, kPixelFormat420f, dst);
    // Left half 16, right half 235: the output's first and last columns take the edge values.
    for (int y = 0; y < 720; ++y)
        for (int x = 0; x < 1280; ++x)
            src->mutable_plane(0)[std::size_t(y) * src->bytes_per_row(0) + x] = x < 640 ? 16 : 235;
    // Fills whole rows, padding included, with 128, the neutral value for both chroma components.
    std::memset(src->mutable_plane(1), 128,
                std::size_t(src->bytes_per_row(1)) * src->plane_height(1));
    ASSERT_EQ(session->transfer_image(*src, *dst), kOk);
    // The top, a middle and the bottom row, so the vertical edges are covered along with the
    // horizontal ones.
    for (int y : {0, 539, 1079}) {
        const std::uint8_t* row = dst->plane(0) + std::size_t(y) * dst->bytes_per_row(0);
        EXPECT_EQ(row[0], 16);
        EXPECT_EQ(row[1919], 235);
    }
    // A chroma row holds 960 pairs, so 1920 bytes are compared and any padding behind them is left
    // out. ASSERT stops at the first wrong byte instead of reporting up to a million.
    for (std::uint32_t y = 0; y < dst->plane_height(1); ++y)
        for (int x = 0; x < 1920; ++x) ASSERT_EQ(dst->plane(1)[y * dst->bytes_per_row(1) + x], 128);
}

TEST(PixelTransfer, RefusesReadOnlyDestinations) {
    std::unique_ptr<PixelTransferSession> session;
    PixelTransferSession::create(session);
    ImageBufferRef src, ro;
    ImageBuffer::create(64, 32, kPixelFormat420f, src);
    auto layout = ImageLayout::nv12(64, 32);
    ASSERT_EQ(ImageBuffer::wrap(sealed_memfd(layout.size), layout, ro), kOk);
    // Both frames have the same valid size and format, so the missing write access is the one
    // reason to refuse.
    EXPECT_EQ(session->transfer_image(*src, *ro), kIllegalOperation);
}

}  // namespace
}  // namespace kestrovane::camera_service
