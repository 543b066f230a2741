/*
 * Exercises the memory behind video frames, from the arithmetic of rows and planes up to surfaces
 * that a pool hands out again. A layout fixes strides, offsets and total size, and a buffer then
 * maps a memfd of that shape, whether newly created, filled from tight NV12 bytes or wrapped
 * around a given descriptor. Handles share one surface through a use count, and dropping the last
 * one frees the surface or returns it to its pool. Several tests write through one handle and read
 * through another, so a hidden copy would show.
 */
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kestrovane/media/pixel_buffer.hpp"

namespace kestrovane::media {
namespace {

// Gives repeatable test bytes. The i / 97 term keeps rows distinct: i * 31 alone repeats every 256
// bytes, so at width 1280, a multiple of 256, all rows would be equal and a mixed-up row would go
// unnoticed.
std::vector<std::uint8_t> pattern_bytes(std::size_t n, unsigned seed = 7) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<std::uint8_t>((i * 31 + seed * 17 + i / 97) & 0xff);
    return v;
}

// The enum value is the four characters packed with the first in the highest byte: 0x42 'B', 0x47
// 'G', 0x52 'R', 0x41 'A'. The text for NV12 is "420f", not the enumerator's name.
TEST(PixelFormat, FourccCodesMatchTheirText) {
    EXPECT_EQ(static_cast<std::uint32_t>(PixelFormat::BGRA), 0x42475241u);
    EXPECT_EQ(fourcc_text(PixelFormat::BGRA), "BGRA");
    EXPECT_EQ(fourcc_text(PixelFormat::NV12), "420f");
}

// Strides round up to a multiple of 64: 1001 BGRA pixels take 4004 bytes and get 4032. NV12 chroma
// halves both sides rounding up, so 5x3 gives 3x2, and each chroma pixel takes two bytes: 683 of
// them need 1366 bytes and get 1408.
TEST(SurfaceLayout, PadsRowsAndPlacesPlanes) {
    struct Case {
        PixelFormat format;
        std::uint32_t w, h;
        std::size_t bpr0, bpr1;
        std::uint32_t w1, h1;
    };
    const Case cases[] = {
        {PixelFormat::BGRA, 1280, 720, 5120, 0, 0, 0},
        {PixelFormat::BGRA, 1001, 3, 4032, 0, 0, 0},
        {PixelFormat::NV12, 1280, 720, 1280, 1280, 640, 360},
        {PixelFormat::NV12, 1366, 768, 1408, 1408, 683, 384},
        {PixelFormat::NV12, 5, 3, 64, 64, 3, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fourcc_text(c.format) + " " + std::to_string(c.w) + "x" + std::to_string(c.h));
        auto layout = SurfaceLayout::make(c.format, c.w, c.h);
        ASSERT_TRUE(layout);
        EXPECT_EQ(layout->planes[0].bytes_per_row, c.bpr0);
        EXPECT_EQ(layout->planes[0].offset, 0u);
        if (c.format == PixelFormat::NV12) {
            ASSERT_EQ(layout->plane_count, 2u);
            EXPECT_EQ(layout->planes[1].bytes_per_row, c.bpr1);
            EXPECT_EQ(layout->planes[1].width, c.w1);
            EXPECT_EQ(layout->planes[1].height, c.h1);
            EXPECT_EQ(layout->planes[1].offset % 64, 0u);
            // Chroma may start later than the end of luma, because its offset is aligned too. The
            // exact size is therefore checked from the chroma offset, not from the sum of both
            // planes.
            EXPECT_GE(layout->planes[1].offset, c.bpr0 * c.h);
            EXPECT_EQ(layout->size, layout->planes[1].offset + c.bpr1 * c.h1);
        } else {
            EXPECT_EQ(layout->plane_count, 1u);
            EXPECT_EQ(layout->size, c.bpr0 * c.h);
        }
        EXPECT_TRUE(layout->validate());
    }
    // A width of 40000 and a row alignment of 3 (the optional last argument) are both refused with
    // an error, not clamped or corrected.
    EXPECT_FALSE(SurfaceLayout::make(PixelFormat::BGRA, 40000, 10));
    EXPECT_FALSE(SurfaceLayout::make(PixelFormat::BGRA, 10, 10, 3));
}

// A layout can come from outside the process along with a descriptor, so validate() must catch a
// field that would send a plane access beyond the mapping.
TEST(SurfaceLayout, ValidateRejectsLayoutsThatReachOutsideTheSurface) {
    const SurfaceLayout good = *SurfaceLayout::make(PixelFormat::NV12, 64, 32);
    struct Case {
        const char* what;
        void (*spoil)(SurfaceLayout&);
    };
    // Each entry breaks one field of a valid 64x32 layout. The last offset tests wrap-around:
    // SIZE_MAX - 10 plus 1024 chroma bytes (16 rows of 64) wraps to 1013, which looks well inside
    // the surface unless the check guards against overflow.
    const Case cases[] = {
        {"stride shorter than a row", [](SurfaceLayout& l) { l.planes[0].bytes_per_row = 63; }},
        {"chroma past the end", [](SurfaceLayout& l) { l.planes[1].offset = l.size; }},
        {"size too small", [](SurfaceLayout& l) { l.size -= 1; }},
        {"wrong plane count", [](SurfaceLayout& l) { l.plane_count = 1; }},
        {"chroma height not matching", [](SurfaceLayout& l) { l.planes[1].height = 32; }},
        {"huge stride", [](SurfaceLayout& l) { l.planes[0].bytes_per_row = SIZE_MAX / 4; }},
        {"offset near overflow", [](SurfaceLayout& l) { l.planes[1].offset = SIZE_MAX - 10; }},
        {"unknown format",
         [](SurfaceLayout& l) { l.format = static_cast<PixelFormat>(0x79757632); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy for each case keeps one defect from hiding behind an earlier one.
        SurfaceLayout bad = good;
        c.spoil(bad);
        EXPECT_FALSE(bad.validate());
    }
}

TEST(PixelBuffer, CreateGivesZeroedMemfdSurface) {
    auto buf = PixelBuffer::create(PixelFormat::BGRA, 33, 7);
    ASSERT_TRUE(buf) << buf.error().full_text();
    EXPECT_EQ(buf->width(), 33u);
    EXPECT_EQ(buf->height(), 7u);
    EXPECT_EQ(buf->format(), PixelFormat::BGRA);
    // 33 pixels need 132 bytes, so the next multiple of 64 is a stride of 192.
    EXPECT_EQ(buf->bytes_per_row(0) % 64, 0u);
    EXPECT_GE(buf->bytes_per_row(0), 33u * 4);
    EXPECT_EQ(buf->attachments(), Attachments{});
    EXPECT_EQ(buf->offset(), 0u);
    EXPECT_GE(buf->fd(), 0);
    // Seeking to the end reports the file's length, which has to equal the mapped size exactly.
    EXPECT_EQ(lseek(buf->fd(), 0, SEEK_END), static_cast<off_t>(buf->size()));
    const std::uint8_t* p = buf->plane_data(0);
    // Runs over the whole surface, so the padding after each row has to be zero as well.
    for (std::size_t i = 0; i < buf->size(); ++i) ASSERT_EQ(p[i], 0);
    // Sealed so a receiver can trust the size.
    EXPECT_NE(fcntl(buf->fd(), F_GET_SEALS) & F_SEAL_SHRINK, 0);
}

// Moving hands over the handle and leaves the source invalid with the count unchanged, while
// retain() adds a second handle to the same pixels. A write through either is visible through
// both.
TEST(PixelBuffer, MoveAndRetainShareOneSurface) {
    auto made = PixelBuffer::create(PixelFormat::BGRA, 4, 4);
    ASSERT_TRUE(made);
    PixelBuffer a = std::move(*made);
    EXPECT_FALSE(made->valid());
    PixelBuffer b = a.retain();
    EXPECT_TRUE(a.same_surface(b));
    EXPECT_EQ(a.use_count(), 2);
    b.plane_data(0)[0] = 42;
    EXPECT_EQ(a.plane_data(0)[0], 42);
    // A retained handle keeps the pixels alive after the first is gone, on another thread too.
    std::thread([moved = std::move(a)]() mutable { PixelBuffer gone = std::move(moved); }).join();
    // The join comes first, so the handle moved into the thread is already destroyed there and the
    // count has dropped from 2 to 1.
    EXPECT_EQ(b.use_count(), 1);
    EXPECT_EQ(b.plane_data(0)[0], 42);
}

// to_nv12() repacks NV12 planes and does not convert colours, so another format gives an empty
// optional.
TEST(PixelBuffer, ToNv12OfBgraGivesNothing) {
    auto buf = PixelBuffer::create(PixelFormat::BGRA, 16, 16);
    ASSERT_TRUE(buf);
    EXPECT_FALSE(buf->to_nv12().has_value());
}

TEST(PixelBuffer, Nv12RoundTripThroughPaddedPlanes) {
    struct Case {
        std::uint32_t w, h;
        // Tight length is w * h * 3 / 2 rounded down: 7x3 gives 63 / 2 = 31.
        std::size_t bytes;
    };
    // 1366 rows are padded to 1408 bytes; odd sizes round the chroma rows down.
    const Case cases[] = {{1280, 720, 1382400}, {1366, 768, 1573632}, {6, 5, 45}, {7, 3, 31}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        const auto data = pattern_bytes(c.bytes, c.w);
        auto buf = PixelBuffer::from_nv12(c.w, c.h, data);
        ASSERT_TRUE(buf) << buf.error().full_text();
        EXPECT_EQ(buf->format(), PixelFormat::NV12);
        // from_nv12() tags its buffers as BT.709, unlike create(), which leaves the attachments
        // empty.
        EXPECT_EQ(buf->attachments(), Attachments::bt709());
        // The planes hold the same pixels at their own strides.
        for (std::uint32_t y = 0; y < c.h; ++y) {
            // Rows are compared one at a time because source rows lie c.w bytes apart and surface
            // rows lie a padded stride apart.
            ASSERT_EQ(std::memcmp(buf->plane_data(0) + y * buf->bytes_per_row(0),
                                  data.data() + y * c.w, c.w),
                      0);
        }
        // In the tight form chroma follows luma directly, with c.w bytes per row: at 7x3 the one
        // chroma row starts at byte 21.
        for (std::uint32_t y = 0; y < c.h / 2; ++y) {
            ASSERT_EQ(std::memcmp(buf->plane_data(1) + y * buf->bytes_per_row(1),
                                  data.data() + std::size_t{c.w} * c.h + y * c.w, c.w),
                      0);
        }
        auto back = buf->to_nv12();
        ASSERT_TRUE(back);
        ASSERT_EQ(back->size(), c.bytes);
        // Only H/2 chroma rows exist; with an odd height the bytes past them come back zero.
        const std::size_t used = std::size_t{c.w} * c.h + std::size_t{c.h / 2} * c.w;
        // For 6x5, 30 luma and 2 * 6 chroma bytes make 42 of 45, so the last three must be zero
        // although the input held pattern bytes there.
        EXPECT_TRUE(std::equal(back->begin(), back->begin() + used, data.begin()));
        EXPECT_TRUE(std::all_of(back->begin() + used, back->end(), [](auto b) { return b == 0; }));
    }
}

TEST(PixelBuffer, PaddingBytesNeverReachTheTightForm) {
    // A 1280×720 surface whose rows are padded to 1536 bytes, as another producer may lay it out.
    const auto layout = *SurfaceLayout::make(PixelFormat::NV12, 1280, 720, 512);
    ASSERT_EQ(layout.planes[0].bytes_per_row, 1536u);
    // MFD_ALLOW_SEALING is needed here: a memfd made without it refuses F_ADD_SEALS, and
    // wrap_memfd() does not accept a file lacking the shrink seal.
    core::UniqueFd fd(memfd_create("padded", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    ASSERT_TRUE(fd);
    ASSERT_EQ(ftruncate(fd.get(), static_cast<off_t>(layout.size)), 0);
    ASSERT_EQ(fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK), 0);
    auto buf = PixelBuffer::wrap_memfd(std::move(fd), 0, layout);
    ASSERT_TRUE(buf) << buf.error().full_text();
    // Mark luma rows and the whole surface (padding included) so leaked padding shows.
    std::memset(buf->plane_data(0), 0xEE, buf->size());
    // Must follow the 0xEE fill, which would otherwise overwrite the visible pixels. Each row then
    // keeps 1536 - 1280 = 256 bytes of 0xEE behind it.
    for (std::uint32_t y = 0; y < 720; ++y)
        std::memset(buf->plane_data(0) + y * buf->bytes_per_row(0), 1, 1280);
    for (std::uint32_t y = 0; y < 360; ++y)
        std::memset(buf->plane_data(1) + y * buf->bytes_per_row(1), 2, 1280);
    auto tight = buf->to_nv12();
    ASSERT_TRUE(tight);
    ASSERT_EQ(tight->size(), 1382400u);
    // The count has to equal the length of the range, so a single leaked 0xEE or a shifted row
    // makes it fall short.
    EXPECT_EQ(std::count(tight->begin(), tight->begin() + 1280 * 720, 1), 1280 * 720);
    EXPECT_EQ(std::count(tight->begin() + 1280 * 720, tight->end(), 2), 1280 * 360);
}

// 1280x720 needs exactly 1382400 bytes. One byte less, one more and none at all are refused with
// the same text.
TEST(PixelBuffer, FromNv12RejectsWrongLength) {
    for (std::size_t n : {1382399u, 1382401u, 0u}) {
        std::vector<std::uint8_t> data(n);
        auto buf = PixelBuffer::from_nv12(1280, 720, data);
        ASSERT_FALSE(buf);
        EXPECT_EQ(buf.error().full_text(), "NV12-Größe passt nicht");
    }
}

// A side of zero makes the expected length zero, so empty input matches and yields a usable
// buffer, not an error.
TEST(PixelBuffer, ZeroSizedNv12GivesEmptyBytes) {
    for (auto [w, h] : {std::pair{0u, 720u}, std::pair{1280u, 0u}, std::pair{0u, 0u}}) {
        auto buf = PixelBuffer::from_nv12(w, h, {});
        ASSERT_TRUE(buf) << buf.error().full_text();
        auto tight = buf->to_nv12();
        ASSERT_TRUE(tight);
        EXPECT_TRUE(tight->empty());
    }
}

TEST(PixelBuffer, OversizedCreateFailsWithCreateText) {
    auto buf = PixelBuffer::create(PixelFormat::BGRA, 100000, 2);
    ASSERT_FALSE(buf);
    // rfind() with position 0 can match only at the start, so this tests the prefix and leaves the
    // rest of the message open.
    EXPECT_EQ(buf.error().full_text().rfind("CVPixelBufferCreate: ", 0), 0u);
}

TEST(PixelBuffer, WrapMemfdSeesTheSamePixelsWithoutCopy) {
    auto src = PixelBuffer::create(PixelFormat::NV12, 640, 360);
    ASSERT_TRUE(src);
    std::memset(src->plane_data(0), 0x33, 640);
    // The receiving side gets its own descriptor, as after SCM_RIGHTS.
    auto wrapped = PixelBuffer::wrap_memfd(core::UniqueFd(dup(src->fd())), src->offset(),
                                           src->layout(), Attachments::bt709());
    ASSERT_TRUE(wrapped) << wrapped.error().full_text();
    EXPECT_EQ(wrapped->width(), 640u);
    // A 640-byte luma row is already a multiple of 64, so byte 639 is both the last pixel and the
    // end of the stride.
    EXPECT_EQ(wrapped->plane_data(0)[639], 0x33);
    // Writes in the opposite direction, which shows that the mapping is shared and not private.
    wrapped->plane_data(1)[5] = 0x99;
    EXPECT_EQ(src->plane_data(1)[5], 0x99);
    EXPECT_EQ(wrapped->attachments(), Attachments::bt709());
}

TEST(PixelBuffer, WrapMemfdAtAnUnalignedOffset) {
    const auto layout = *SurfaceLayout::make(PixelFormat::BGRA, 8, 2);
    // mmap() takes only page-aligned offsets. With 4096-byte pages the mapping has to start at
    // 4096 and the plane pointer has to sit 100 bytes further in.
    const std::size_t offset = 4096 + 100;
    core::UniqueFd fd(memfd_create("test", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    ASSERT_TRUE(fd);
    ASSERT_EQ(ftruncate(fd.get(), static_cast<off_t>(offset + layout.size)), 0);
    ASSERT_EQ(fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK), 0);
    const std::uint8_t marker[4] = {1, 2, 3, 4};
    ASSERT_EQ(pwrite(fd.get(), marker, 4, static_cast<off_t>(offset)), 4);
    auto wrapped = PixelBuffer::wrap_memfd(std::move(fd), offset, layout);
    ASSERT_TRUE(wrapped) << wrapped.error().full_text();
    EXPECT_EQ(wrapped->offset(), offset);
    EXPECT_EQ(std::memcmp(wrapped->plane_data(0), marker, 4), 0);
}

// The surface needs 256 * 64 = 16384 bytes from its offset. A file one byte short, an offset of 1,
// a missing shrink seal, an empty descriptor and a stride below one row are each refused. Without
// the seal the file could shrink after mapping, and touching the lost pages would raise SIGBUS.
TEST(PixelBuffer, WrapMemfdRefusesUntrustworthyFiles) {
    const auto layout = *SurfaceLayout::make(PixelFormat::BGRA, 64, 64);
    auto make_fd = [&](std::size_t size, bool seal) {
        core::UniqueFd fd(memfd_create("test", MFD_CLOEXEC | MFD_ALLOW_SEALING));
        // EXPECT is used because the fatal ASSERT macros return without a value, which a lambda
        // returning a descriptor cannot do.
        EXPECT_EQ(ftruncate(fd.get(), static_cast<off_t>(size)), 0);
        if (seal) {
            EXPECT_EQ(fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK), 0);
        }
        return fd;
    };
    EXPECT_FALSE(PixelBuffer::wrap_memfd(make_fd(layout.size - 1, true), 0, layout));
    EXPECT_FALSE(PixelBuffer::wrap_memfd(make_fd(layout.size, true), 1, layout));
    EXPECT_FALSE(PixelBuffer::wrap_memfd(make_fd(layout.size, false), 0, layout));
    EXPECT_FALSE(PixelBuffer::wrap_memfd(core::UniqueFd(), 0, layout));
    SurfaceLayout bad = layout;
    bad.planes[0].bytes_per_row = 8;
    EXPECT_FALSE(PixelBuffer::wrap_memfd(make_fd(layout.size, true), 0, bad));
    // The same file and layout without a defect is accepted, so the refusals above come from the
    // one thing each changes.
    EXPECT_TRUE(PixelBuffer::wrap_memfd(make_fd(layout.size, true), 0, layout));
}

TEST(PixelBufferPool, RecyclesSurfacesOfItsSize) {
    auto pool = PixelBufferPool::create(PixelFormat::BGRA, 320, 240, 2);
    ASSERT_TRUE(pool);
    // Kept only to compare addresses after the buffer has gone back; it is not dereferenced.
    const std::uint8_t* first_pixels = nullptr;
    {
        auto a = pool->acquire();
        ASSERT_TRUE(a);
        EXPECT_EQ(a->width(), 320u);
        EXPECT_EQ(a->format(), PixelFormat::BGRA);
        a->set_attachments(Attachments::bt709());
        first_pixels = a->plane_data(0);
    }
    // Leaving the scope destroyed the handle, which put the surface back into the pool.
    EXPECT_EQ(pool->idle_count(), 1u);
    auto again = pool->acquire();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->plane_data(0), first_pixels);
    EXPECT_EQ(again->attachments(), Attachments{});  // a recycled surface starts without them
    EXPECT_EQ(pool->allocated_count(), 1u);

    // Beyond max_idle, returned surfaces are freed.
    std::vector<PixelBuffer> many;
    // All five are held at once along with `again`, so the pool cannot reuse one of them for the
    // next. Clearing returns five surfaces, of which the pool keeps two.
    for (int i = 0; i < 5; ++i) many.push_back(std::move(*pool->acquire()));
    many.clear();
    EXPECT_EQ(pool->idle_count(), 2u);
}

TEST(PixelBufferPool, BuffersOutliveTheirPool) {
    PixelBuffer held;
    {
        auto pool = PixelBufferPool::create(PixelFormat::NV12, 64, 64);
        ASSERT_TRUE(pool);
        held = std::move(*pool->acquire());
        PixelBufferPool copy = *pool;  // copies share the pool
        auto second = copy.acquire();
        ASSERT_TRUE(second);
        // One surface was acquired through each pool object, and both show up in the shared count.
        EXPECT_EQ(pool->allocated_count(), 2u);
    }
    ASSERT_TRUE(held.valid());
    held.plane_data(0)[0] = 9;  // still mapped
    // Drops the last handle after all pool objects are gone, so releasing a surface must not
    // depend on a living pool.
    held = PixelBuffer();
}

// Each thread holds at most one buffer at a time, because it is released at the end of each pass.
// No more than four are ever out together, so a fifth allocation would mean that acquire() passed
// over an idle surface.
TEST(PixelBufferPool, ConcurrentAcquireAndRelease) {
    auto pool = PixelBufferPool::create(PixelFormat::BGRA, 64, 64, 4);
    ASSERT_TRUE(pool);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&pool, t] {
            for (int i = 0; i < 200; ++i) {
                auto b = pool->acquire();
                // Records the failure and ends this thread alone; the others run on and are still
                // joined.
                if (!b) {
                    ADD_FAILURE() << b.error().full_text();
                    return;
                }
                b->plane_data(0)[0] = static_cast<std::uint8_t>(t);
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_LE(pool->idle_count(), 4u);
    EXPECT_LE(pool->allocated_count(), 4u);
}

}  // namespace
}  // namespace kestrovane::media
