// BGRA byte stores of the fast kernels with Highway, dispatched at run time
// to the best instruction set of the CPU. The compiler's own vectorisation of
// these stores falls back to one extract per byte.

#include <cstddef>
#include <cstdint>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "compositor/store_bgra.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace kestrovane::media::kernels {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Floats in units of bytes (0..255), four per texel in BGRA order, to bytes
// rounded to nearest and clamped; every alpha byte is 255.
void StoreBgra(const float* HWY_RESTRICT in, std::size_t texels, std::uint8_t* HWY_RESTRICT out) {
    const hn::ScalableTag<float> df;
    const hn::Rebind<std::int32_t, decltype(df)> di;
    const hn::Rebind<std::uint8_t, decltype(df)> d8;
    const std::size_t lanes = hn::Lanes(df);
    const std::size_t total = texels * 4;
    // 255 in every fourth lane; lanes is a multiple of 4 on every target but the scalar one.
    HWY_ALIGN std::uint8_t pattern[HWY_MAX_BYTES / 4 > 4 ? HWY_MAX_BYTES / 4 : 4] = {};
    for (std::size_t i = 3; i < sizeof pattern; i += 4) pattern[i] = 255;
    std::size_t i = 0;
    if (lanes % 4 == 0) {
        const auto alpha = hn::Load(d8, pattern);
        const auto half = hn::Set(df, 0.5f);
        const auto zero = hn::Zero(df);
        for (; i + lanes <= total; i += lanes) {
            // Negative values (and NaN) become 0 before the truncating conversion.
            const auto f = hn::Add(hn::Max(hn::LoadU(df, in + i), zero), half);
            const auto v = hn::ConvertTo(di, hn::Min(f, hn::Set(df, 255.5f)));
            hn::StoreU(hn::Or(hn::DemoteTo(d8, v), alpha), d8, out + i);
        }
    }
    for (; i < total; ++i) {
        float f = in[i] > 0.0f ? in[i] : 0.0f;
        f = f < 255.0f ? f : 255.0f;
        out[i] = (i & 3) == 3 ? 255 : static_cast<std::uint8_t>(static_cast<int>(f + 0.5f));
    }
}

}  // namespace HWY_NAMESPACE
}  // namespace kestrovane::media::kernels
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kestrovane::media::kernels {
HWY_EXPORT(StoreBgra);

void store_bgra_bytes(const float* in, std::size_t texels, std::uint8_t* out) {
    HWY_DYNAMIC_DISPATCH(StoreBgra)(in, texels, out);
}
}  // namespace kestrovane::media::kernels
#endif
