/*
 * These tests pin down the contract of the CPU compute device, its error wrapper and its textures.
 * A dispatch splits a grid of indices into half-open chunks [a, b), hands them to a kernel with a
 * thread index, and has to finish them before it returns, since the tests read captured locals
 * straight afterwards. Exceptions thrown in a kernel travel out of the dispatch, and gpu_wait
 * turns them into an error value with a fixed text. The texture tests write texels through a view,
 * then check sampling, format conversion and move semantics against hand-computed numbers.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include "kestrovane/media/compute/device.hpp"
#include "kestrovane/media/compute/texture.hpp"

namespace kestrovane::media::compute {
namespace {

TEST(Device, NameCountsTheThreads) {
    EXPECT_EQ(Device(1).name(), "CPU (1 threads)");
    EXPECT_EQ(Device(4).name(), "CPU (4 threads)");
    EXPECT_GE(Device().threads(), 1u);
}

TEST(Device, DispatchCoversTheExactGridOnce) {
    for (const unsigned threads : {1u, 2u, 5u}) {
        Device dev(threads);
        // Counts of 1 to 3 leave some of the five threads without work, while 1081 does not divide
        // evenly (5 * 216 + 1), so a lost or doubled remainder would show up in hits.
        for (const std::uint32_t count : {1u, 2u, 3u, 7u, 64u, 1081u}) {
            // One atomic counter per index catches both gaps (0) and overlaps (2 or more), even
            // when chunks run concurrently.
            std::vector<std::atomic<int>> hits(count);
            std::atomic<bool> bad_thread{false};
            dev.dispatch(count, [&](std::uint32_t a, std::uint32_t b, unsigned t) {
                if (t >= dev.threads()) bad_thread = true;
                for (std::uint32_t i = a; i < b; ++i) ++hits[i];
            });
            for (std::uint32_t i = 0; i < count; ++i)
                ASSERT_EQ(hits[i].load(), 1) << threads << " " << count << " " << i;
            EXPECT_FALSE(bad_thread.load());
        }
        bool ran = false;
        // An empty grid must not reach the kernel at all, not even as a chunk with a == b.
        dev.dispatch(0, [&](std::uint32_t, std::uint32_t, unsigned) { ran = true; });
        EXPECT_FALSE(ran);
    }
}

TEST(Device, DispatchesFromSeveralThreadsAreSerialised) {
    // Chunks of one dispatch may run together; chunks of two dispatches never.
    Device dev(3);
    std::mutex m;
    std::map<int, int> running;  // dispatch token -> chunks in flight
    bool overlap = false;
    std::vector<std::thread> callers;
    for (int c = 0; c < 4; ++c)
        callers.emplace_back([&, c] {
            for (int i = 0; i < 30; ++i) {
                // Unique per dispatch because i stays below 1000: caller 2 in round 5 gets 2005.
                const int token = c * 1000 + i;
                dev.dispatch(12, [&](std::uint32_t, std::uint32_t, unsigned) {
                    {
                        std::lock_guard lock(m);
                        // Finished dispatches keep their entry with a count of zero, so only n > 0
                        // means a chunk is still in flight.
                        for (const auto& [other, n] : running)
                            if (other != token && n > 0) overlap = true;
                        ++running[token];
                    }
                    // Yields with the mutex released but the token still counted, giving a chunk
                    // of another dispatch the chance to be seen overlapping.
                    std::this_thread::yield();
                    std::lock_guard lock(m);
                    --running[token];
                });
            }
        });
    for (auto& t : callers) t.join();
    EXPECT_FALSE(overlap);
}

TEST(Device, KernelExceptionReachesTheCaller) {
    Device dev(2);
    EXPECT_THROW(dev.dispatch(100,
                              [](std::uint32_t a, std::uint32_t, unsigned) {
                                  // Only the chunk that starts at index 0 throws, so the failure
                                  // does not depend on how the grid is split.
                                  if (a == 0) throw std::runtime_error("x");
                              }),
                 std::runtime_error);
    // The device stays usable.
    std::atomic<int> n{0};
    dev.dispatch(10,
                 [&](std::uint32_t a, std::uint32_t b, unsigned) { n += static_cast<int>(b - a); });
    EXPECT_EQ(n.load(), 10);
}

TEST(Device, GpuWaitTurnsAFailedKernelIntoAnError) {
    struct Case {
        const char* name;
        std::function<void()> fail;
        const char* text;
    };
    // The expected texts are raw strings: \n in them is a backslash and a letter, whereas the
    // thrown message holds a real newline.
    const std::vector<Case> cases = {
        {"std exception", [] { throw std::runtime_error("kein Speicher"); },
         R"(GPU-Fehler: Some("kein Speicher"))"},
        {"quotes and control characters escaped",
         [] { throw std::runtime_error("a \"b\" c\\d\ne"); },
         R"(GPU-Fehler: Some("a \"b\" c\\d\ne"))"},
        // U+0085 (NEXT LINE) is a control character too, two bytes in UTF-8.
        {"C1 control characters escaped", [] { throw std::runtime_error("vor\xC2\x85nach"); },
         R"(GPU-Fehler: Some("vor\u{85}nach"))"},
        {"allocation failure", [] { throw std::bad_alloc(); },
         R"(GPU-Fehler: Some("std::bad_alloc"))"},
        {"no error object", [] { throw 7; }, "GPU-Fehler: None"},
    };
    for (const auto& c : cases) {
        const auto r = gpu_wait([&] { c.fail(); });
        // Must stop the test here on success, because error() is only meaningful when there is no
        // value.
        ASSERT_FALSE(r.has_value()) << c.name;
        EXPECT_EQ(r.error().full_text(), c.text) << c.name;
    }

    // A kernel failing on a pool thread reaches the caller as an error, and
    // the device keeps working.
    Device dev(3);
    const auto r = gpu_wait([&] {
        dev.dispatch(300, [](std::uint32_t a, std::uint32_t b, unsigned) {
            // Index 299 is the last of the grid and lies in exactly one chunk, whatever the chunk
            // size.
            if (a <= 299 && 299 < b) throw std::bad_alloc();
        });
    });
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().full_text(), R"(GPU-Fehler: Some("std::bad_alloc"))");
    std::atomic<int> n{0};
    EXPECT_TRUE(gpu_wait([&] {
                    dev.dispatch(10, [&](std::uint32_t a, std::uint32_t b, unsigned) {
                        n += static_cast<int>(b - a);
                    });
                }).has_value());
    EXPECT_EQ(n.load(), 10);
}

TEST(Sampler, TexelCentresBilinearAndClampToEdge) {
    Texture t(PixelFormat::BGRA8Unorm, 4, 2);
    // Red channel 0, 100, 200, 250 along x; row 1 adds 4.
    for (std::uint32_t y = 0; y < 2; ++y)
        for (std::uint32_t x = 0; x < 4; ++x) {
            // Four bytes per texel, stored blue, green, red, alpha, so red is p[2] below.
            auto* p = reinterpret_cast<std::uint8_t*>(t.view().row(y)) + 4 * x;
            const std::uint8_t reds[4] = {0, 100, 200, 250};
            p[2] = static_cast<std::uint8_t>(reds[x] + 4 * y), p[3] = 255;
        }
    const auto red = [&](float u, float v) { return t.view().sample(u, v).r * 255.0f; };
    EXPECT_NEAR(red(0.5f / 4, 0.5f / 2), 0.0f, 1e-4);    // centre of texel (0, 0)
    EXPECT_NEAR(red(1.5f / 4, 0.5f / 2), 100.0f, 1e-4);  // centre of texel (1, 0)
    EXPECT_NEAR(red(1.0f / 4, 0.5f / 2), 50.0f, 1e-4);   // half way between 0 and 1
    // 1.25 - 0.5 = 0.75 gives 75 between 0 and 100; half of the 4 added by row 1 makes 77.
    EXPECT_NEAR(red(1.25f / 4, 1.0f / 2), 77.0f, 1e-4);  // 0.75 of the way in x, half way in y
    EXPECT_NEAR(red(-3.0f, 0.25f), 0.0f, 1e-4);          // clamped to the left edge
    EXPECT_NEAR(red(7.0f, 0.25f), 250.0f, 1e-4);         // clamped to the right edge
    // 3.9 - 0.5 = 3.4 lies past the last centre, so both x neighbours clamp to texel 3; v clamps
    // to row 1, giving 250 + 4.
    EXPECT_NEAR(red(3.9f / 4, 5.0f), 254.0f, 1e-4);      // right texel of the bottom row
    EXPECT_NEAR(t.view().sample(0.1f, 0.1f).a, 1.0f, 1e-6);
}

TEST(Texture, FormatsRoundTripAndMovesLeaveAnEmptyTexture) {
    for (const PixelFormat f :
         {PixelFormat::BGRA8Unorm, PixelFormat::RGBA8Unorm, PixelFormat::RGBA16Float}) {
        Texture t(f, 3, 3);
        t.view().write(1, 2, {0.2f, 0.4f, 0.6f, 1.0f});
        const Float4 c = t.view().read(1, 2);
        // The tolerance is half an 8-bit step, the largest error that rounding to the nearest
        // level can cause.
        EXPECT_NEAR(c.r, 0.2f, 0.5f / 255);
        EXPECT_NEAR(c.g, 0.4f, 0.5f / 255);
        EXPECT_NEAR(c.b, 0.6f, 0.5f / 255);
        Texture moved = std::move(t);
        // Reading t after the move is deliberate: the source must report itself as empty.
        EXPECT_TRUE(t.empty());
        EXPECT_FALSE(moved.empty());
    }
    Texture r8(PixelFormat::R8Unorm, 2, 1), rg8(PixelFormat::RG8Unorm, 2, 1);
    r8.view().write(1, 0, {0.5f, 0, 0, 1});
    rg8.view().write(0, 0, {1.5f, -1.0f, 0, 1});  // stores clamp
    // 0.5 * 255 = 127.5 has to round up to 128; truncation would store 127.
    EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(r8.view().row(0))[1], 128);
    EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(rg8.view().row(0))[0], 255);
    EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(rg8.view().row(0))[1], 0);
    // A zero width is enough to make a texture empty, whatever its height.
    EXPECT_TRUE(Texture(PixelFormat::R8Unorm, 0, 5).empty());
}

}  // namespace
}  // namespace kestrovane::media::compute
