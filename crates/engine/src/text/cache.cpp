#include "kestrovane/engine/text/cache.hpp"

#include <array>
#include <bit>
#include <chrono>
#include <cmath>
#include <vector>

#include "kestrovane/engine/text/lines.hpp"

namespace kestrovane::engine::text {
namespace {

constexpr float kSigQuantum = 12.0f;
constexpr std::int64_t kExpirySeconds = 9;

struct Sip {
    std::uint64_t v0 = 0x736f6d6570736575ULL;
    std::uint64_t v1 = 0x646f72616e646f6dULL;
    std::uint64_t v2 = 0x6c7967656e657261ULL;
    std::uint64_t v3 = 0x7465646279746573ULL;

    void round() {
        v0 += v1;
        v1 = std::rotl(v1, 13);
        v1 ^= v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = std::rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = std::rotl(v1, 17);
        v1 ^= v2;
        v2 = std::rotl(v2, 32);
    }
    void block(std::uint64_t m) {
        v3 ^= m;
        round();
        v0 ^= m;
    }
};

void put(std::vector<std::uint8_t>& out, std::uint64_t v, std::size_t bytes) {
    for (std::size_t i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

std::uint64_t siphash13(std::span<const std::uint8_t> bytes) {
    Sip s;
    const std::size_t whole = bytes.size() / 8 * 8;
    for (std::size_t i = 0; i < whole; i += 8) {
        std::uint64_t m = 0;
        for (std::size_t k = 0; k < 8; ++k) m |= std::uint64_t{bytes[i + k]} << (8 * k);
        s.block(m);
    }
    std::uint64_t last = std::uint64_t{bytes.size() & 0xff} << 56;
    for (std::size_t k = 0; whole + k < bytes.size(); ++k)
        last |= std::uint64_t{bytes[whole + k]} << (8 * k);
    s.block(last);
    s.v2 ^= 0xff;
    s.round();
    s.round();
    s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::uint64_t line_key(std::uint32_t width, std::size_t variant, float h,
                       std::span<const float> sig) {
    std::vector<std::uint8_t> message;
    message.reserve(4 + 8 + 4 + 4 * kSigValues);
    put(message, width, 4);
    put(message, static_cast<std::uint64_t>(variant), 8);
    put(message, static_cast<std::uint32_t>(static_cast<std::int32_t>(nearest(h))), 4);
    for (std::size_t k = 0; k < kSigValues; ++k) {
        const float v = k < sig.size() ? sig[k] : 0.0f;
        put(message,
            static_cast<std::uint32_t>(static_cast<std::int32_t>(nearest(kSigQuantum * v))), 4);
    }
    return siphash13(message);
}

std::size_t cached_count(const LineCache& cache, std::span<const std::uint64_t> keys) {
    std::size_t n = 0;
    for (std::uint64_t k : keys) n += cache.contains(k) ? 1 : 0;
    return n;
}

void thin_cache(LineCache& cache, core::Instant now) {
    std::erase_if(cache, [now](const auto& entry) {
        const core::Instant used = entry.second.last_used;
        if (used > now) return false;
        return std::chrono::duration_cast<std::chrono::seconds>(now - used).count() >
               kExpirySeconds;
    });
}

}  // namespace kestrovane::engine::text
