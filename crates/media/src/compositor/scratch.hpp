#pragma once

// Internals of the fast kernels: tap tables of separable resampling and the
// per-thread row buffers, kept between calls so steady frames allocate nothing.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kestrovane/media/compositor/kernels.hpp"

namespace kestrovane::media::kernels {

// BGRA bytes (alpha 255) from floats in units of bytes, four per texel (store_bgra.cpp).
void store_bgra_bytes(const float* in, std::size_t texels, std::uint8_t* out);

// For every output coordinate: k consecutive source indices from start[i]
// with weights w[i * k + j]. Every index lies in [lo, hi).
struct AxisTaps {
    int k = 1;
    std::int32_t lo = 0;
    std::int32_t hi = 1;
    std::vector<std::int32_t> start;
    std::vector<float> w;
    // The longest run [run_a, run_b) of coordinates with the same weights
    // whose start advances by run_step each: a plain convolution there.
    std::uint32_t run_a = 0;
    std::uint32_t run_b = 0;
    std::int32_t run_step = 0;
    // Source range [block_lo[b], block_hi[b]) read by output block b
    // (kTapBlock coordinates each).
    std::vector<std::int32_t> block_lo, block_hi;

    std::size_t size() const { return start.size(); }
};

inline constexpr std::size_t kTapBlock = 256;

inline void find_block_spans(AxisTaps& t) {
    const std::size_t n = t.size();
    const std::size_t blocks = (n + kTapBlock - 1) / kTapBlock;
    t.block_lo.assign(blocks, 0);
    t.block_hi.assign(blocks, 0);
    for (std::size_t b = 0; b < blocks; ++b) {
        std::int32_t lo = t.start[b * kTapBlock], hi = lo;
        for (std::size_t x = b * kTapBlock; x < std::min(n, (b + 1) * kTapBlock); ++x) {
            lo = std::min(lo, t.start[x]);
            hi = std::max(hi, t.start[x]);
        }
        t.block_lo[b] = lo;
        t.block_hi[b] = hi + t.k;
    }
}

inline void find_uniform_run(AxisTaps& t) {
    t.run_a = t.run_b = 0;
    t.run_step = 0;
    const std::size_t n = t.size();
    const auto k = static_cast<std::size_t>(t.k);
    std::size_t a = 0;
    while (a + 1 < n) {
        const std::int32_t step = t.start[a + 1] - t.start[a];
        std::size_t b = a + 1;
        // Weights computed for different positions differ in their last
        // bits; within 1e-4 they count as equal (at most 0.03 of an 8-bit step).
        const auto same = [&](std::size_t x) {
            for (std::size_t j = 0; j < k; ++j)
                if (std::fabs(t.w[x * k + j] - t.w[a * k + j]) > 1e-4f) return false;
            return true;
        };
        while (b < n && t.start[b] - t.start[b - 1] == step && same(b)) ++b;
        if (b - a > t.run_b - t.run_a && step >= 1 && step <= 2) {
            t.run_a = static_cast<std::uint32_t>(a);
            t.run_b = static_cast<std::uint32_t>(b);
            t.run_step = step;
        }
        a = b;
    }
    if (t.run_b - t.run_a < 16) t.run_a = t.run_b = 0;
}

// The bilinear taps of sub-samples on one axis of a texture of n texels,
// computed the way the sampler does (texel centres at +0.5, clamp to edge).
class TapCollector {
public:
    explicit TapCollector(std::int32_t n) : n_(n) {}

    // A sub-sample at normalised coordinate u with weight ws.
    void sample(float u, float ws) {
        const float t = u * static_cast<float>(n_) - 0.5f;
        const float f = std::floor(t);
        const float a = t - f;
        add(clampi(f), ws * (1.0f - a));
        add(clampi(f + 1.0f), ws * a);
    }

    void reset() { count_ = 0; }
    int count() const { return count_; }
    std::int32_t index(int i) const { return idx_[i]; }
    float weight(int i) const { return wt_[i]; }

private:
    std::int32_t clampi(float f) const { return compute::clamp_to_index(f, n_ - 1); }
    void add(std::int32_t i, float w) {
        if (count_ < kMax) {
            idx_[count_] = i;
            wt_[count_] = w;
            ++count_;
        }
    }
    static constexpr int kMax = 32;
    std::int32_t n_;
    int count_ = 0;
    std::array<std::int32_t, kMax> idx_{};
    std::array<float, kMax> wt_{};
};

// Builds taps for `count` output coordinates over a source axis of n texels;
// gen(i, collector) adds the sub-samples of coordinate i (none: the output is 0).
template <class Gen>
void build_taps(AxisTaps& taps, std::uint32_t count, std::int32_t n, Gen&& gen) {
    taps.start.assign(count, -1);
    TapCollector c(n);
    int k = 1;
    std::int32_t lo = n;
    for (std::uint32_t i = 0; i < count; ++i) {
        c.reset();
        gen(i, c);
        if (c.count() == 0) continue;
        std::int32_t mn = c.index(0), mx = c.index(0);
        for (int j = 1; j < c.count(); ++j) {
            mn = std::min(mn, c.index(j));
            mx = std::max(mx, c.index(j));
        }
        taps.start[i] = mn;
        k = std::max(k, mx - mn + 1);
    }
    k = std::min(k, std::max(n, 1));
    taps.k = k;
    std::int32_t hi = 0;
    for (auto& s : taps.start) {
        if (s < 0) continue;
        if (s + k > n) s = n - k;
        lo = std::min(lo, s);
        hi = std::max(hi, s + k);
    }
    if (lo >= n) lo = 0;
    for (auto& s : taps.start)
        if (s < 0) s = lo;
    taps.lo = lo;
    taps.hi = std::max(hi, lo + k);
    taps.w.assign(static_cast<std::size_t>(count) * k, 0.0f);
    for (std::uint32_t i = 0; i < count; ++i) {
        c.reset();
        gen(i, c);
        float* w = taps.w.data() + static_cast<std::size_t>(i) * k;
        for (int j = 0; j < c.count(); ++j) w[c.index(j) - taps.start[i]] += c.weight(j);
    }
    find_uniform_run(taps);
    find_block_spans(taps);
}

struct KernelScratch::State {
    // Row buffers of one pool thread; they only grow.
    struct PerThread {
        std::vector<float> a, b;            // resampling: vertical blend, horizontal result
        std::vector<float> c, d;            // composite: masks, colour planes
        std::vector<std::int16_t> idx0;     // composite: rect supplying each pixel's colour
        std::vector<float> rows_f;          // composite: small-texture rows widened to the output
        std::vector<std::uint16_t> smooth;  // same-size ingest: three filtered rows
    };
    std::vector<PerThread> threads;

    PerThread& thread(unsigned i) { return threads[i]; }
    void ensure_threads(unsigned n) {
        if (threads.size() < n) threads.resize(n);
    }

    // A table pair with the geometry it was built for.
    struct Cached {
        std::array<float, 10> key{};
        bool valid = false;
        AxisTaps x, y;
        bool matches(const std::array<float, 10>& k) const {
            return valid && std::memcmp(k.data(), key.data(), sizeof key) == 0;
        }
    };
    Cached ingest, downsample, detect, text, upsample;
    std::vector<AxisTaps> item_x, item_y;  // per crop / per line
    std::vector<float> blur_weights;
};

}  // namespace kestrovane::media::kernels
