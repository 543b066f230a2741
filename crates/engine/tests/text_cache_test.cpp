// The line cache: its hash, what a line key depends on, and when entries expire.

#include <chrono>
#include <cstdint>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

#include "kestrovane/engine/text/cache.hpp"

namespace kestrovane::engine::text {
namespace {

using namespace std::chrono_literals;

std::vector<std::uint8_t> counting(std::size_t n) {
    std::vector<std::uint8_t> out(n);
    std::iota(out.begin(), out.end(), std::uint8_t{0});
    return out;
}

TEST(TextCache, SipHash13WithZeroKeys) {
    // Reference values: CPython's bytes hash (SipHash-1-3) with a zero key.
    EXPECT_EQ(siphash13(counting(15)), 0xf30eb725bb91c9eaULL);
    EXPECT_EQ(siphash13(counting(64)), 0x75e05fd5bbc870c6ULL);
}

TEST(TextCache, TheKeyIsTheSizeClassAndTheQuantisedSignature) {
    std::vector<float> sig(kSigValues);
    for (std::size_t k = 0; k < kSigValues; ++k) sig[k] = static_cast<float>(k % 17) / 16.0f;
    const std::uint64_t key = line_key(240, 0, 20.0f, sig);
    // Half a quantum of signature change and a height off by less than half a pixel keep it.
    std::vector<float> near = sig;
    near[3] += 0.02f;
    EXPECT_EQ(line_key(240, 0, 20.4f, near), key);

    std::vector<float> changed = sig;
    changed[200] += 0.1f;
    struct Case {
        const char* what;
        std::uint64_t other;
    };
    const Case cases[] = {
        {"width", line_key(241, 0, 20.0f, sig)},
        {"variant", line_key(240, 1, 20.0f, sig)},
        {"height", line_key(240, 0, 21.0f, sig)},
        {"one signature value", line_key(240, 0, 20.0f, changed)},
    };
    for (const Case& c : cases) EXPECT_NE(c.other, key) << c.what;
}

TEST(TextCache, EntriesExpireAfterTenSeconds) {
    const core::Instant now = core::Clock::now();
    LineCache cache;
    cache[1] = Cached{{}, now - 9900ms};
    cache[2] = Cached{{}, now - 10s};
    cache[3] = Cached{{}, now + 1s};
    cache[4] = Cached{{{0.1f, 0.2f}}, now};
    thin_cache(cache, now);
    EXPECT_TRUE(cache.contains(1));
    EXPECT_FALSE(cache.contains(2));
    EXPECT_TRUE(cache.contains(3));
    EXPECT_TRUE(cache.contains(4));
    const std::uint64_t keys[] = {1, 2, 3, 9};
    EXPECT_EQ(cached_count(cache, keys), 2u);
}

}  // namespace
}  // namespace kestrovane::engine::text
