// The conversions between a rendered frame and what the buffer keeps of it.

#include <algorithm>
#include <span>

#include "kestrovane/engine/delay/jpeg.hpp"
#include "kestrovane/engine/delay_line.hpp"

namespace kestrovane::engine::delay {
namespace {

// With one usable processor there are still 2 encoders, with 16 there are 6.
constexpr unsigned kFewestEncoders = 2;
constexpr unsigned kMostEncoders = 6;

std::size_t luma_size(std::uint32_t width, std::uint32_t height) {
    // Widened before multiplying, so the product is not computed in 32 bits.
    return std::size_t{width} * height;
}

std::size_t chroma_size(std::uint32_t width, std::uint32_t height) {
    // Each side is halved before multiplying, so an odd last column or row has no chroma sample: 5
    // × 3 gives 2 × 1.
    return std::size_t{width / 2} * (height / 2);
}

}  // namespace

core::Duration delay_for(std::uint32_t stream_delay_ms) {
    // The explicit type brings both values to core::Duration; a longer request is cut to the
    // limit, not refused.
    return std::min<core::Duration>(std::chrono::milliseconds(stream_delay_ms), kLongestDelay);
}

unsigned encoder_threads() {
    // The processors this process may use, not all online ones: a streamer who pins the program
    // to a few cores would otherwise get encoders that fight the engine thread for them.
    return std::clamp(core::usable_processors(), kFewestEncoders, kMostEncoders);
}

core::Result<Planes> encode_job(const DelayJob& job) {
    const std::size_t luma = luma_size(job.width, job.height);
    const std::size_t chroma = chroma_size(job.width, job.height);
    // Both chroma planes count: 1920 × 1080 needs 2073600 + 2 × 518400 = 3110400 bytes. Surplus
    // bytes at the end are ignored.
    if (job.nv12.size() < luma + 2 * chroma) return core::fail("NV12-Größe passt nicht");

    const std::span<const std::uint8_t> bytes(job.nv12);
    std::vector<std::uint8_t> cb(chroma);
    std::vector<std::uint8_t> cr(chroma);
    // NV12 keeps chroma as interleaved Cb, Cr pairs behind the luma; they are split because
    // encode_plane takes one grey plane at a time.
    const std::uint8_t* pairs = bytes.data() + luma;
    for (std::size_t i = 0; i < chroma; ++i) {
        cb[i] = pairs[2 * i];
        cr[i] = pairs[2 * i + 1];
    }

    Planes planes;
    planes.width = job.width;
    planes.height = job.height;
    planes.y = KV_TRY(encode_plane(bytes.first(luma), job.width, job.height));
    // A side of 1 halves to 0, which encode_plane refuses, so such a frame fails as a whole.
    planes.u = KV_TRY(encode_plane(cb, job.width / 2, job.height / 2));
    planes.v = KV_TRY(encode_plane(cr, job.width / 2, job.height / 2));
    return planes;
}

core::Result<std::vector<std::uint8_t>> decode_frame(const Planes& planes) {
    const std::size_t luma = luma_size(planes.width, planes.height);
    const std::size_t chroma = chroma_size(planes.width, planes.height);
    // decode_plane fails unless the pixel count equals the one expected, so the luma fills exactly
    // the front of the result.
    std::vector<std::uint8_t> nv12 = KV_TRY(decode_plane(planes.y, luma));
    const std::vector<std::uint8_t> cb = KV_TRY(decode_plane(planes.u, chroma));
    const std::vector<std::uint8_t> cr = KV_TRY(decode_plane(planes.v, chroma));
    const std::size_t n = std::min(cb.size(), cr.size());
    nv12.resize(luma + 2 * n);
    // Taken after the resize, which may move the storage.
    std::uint8_t* pairs = nv12.data() + luma;
    for (std::size_t i = 0; i < n; ++i) {
        pairs[2 * i] = cb[i];
        pairs[2 * i + 1] = cr[i];
    }
    return nv12;
}

std::vector<std::uint8_t> black_nv12(std::uint32_t width, std::uint32_t height) {
    const std::size_t luma = luma_size(width, height);
    // Chroma 128 means no colour; zeroing it along with the luma would give green instead of
    // black.
    std::vector<std::uint8_t> nv12(luma + 2 * chroma_size(width, height), 128);
    std::fill_n(nv12.begin(), luma, std::uint8_t{0});
    return nv12;
}

}  // namespace kestrovane::engine::delay
