#include "kestrovane/engine/delay/jpeg.hpp"

#include <turbojpeg.h>

#include <cstdlib>
#include <limits>
#include <memory>
#include <string>

#include <fmt/format.h>

namespace kestrovane::engine::delay {
namespace {

// JPEG stores its sizes in 16 bits.
constexpr std::uint32_t kLargestEncodedSide = std::numeric_limits<std::uint16_t>::max();

// Owns one TurboJPEG compressor or decompressor.
class TjHandle {
public:
    explicit TjHandle(tjhandle handle) : handle_(handle) {}
    TjHandle(const TjHandle&) = delete;
    TjHandle& operator=(const TjHandle&) = delete;
    ~TjHandle() {
        if (handle_ != nullptr) tjDestroy(handle_);
    }
    [[nodiscard]] tjhandle get() const { return handle_; }
    [[nodiscard]] std::string error_text() const { return tjGetErrorStr2(handle_); }
    // A handle that failed may keep state from the broken image and fail the next one too.
    void replace(tjhandle handle) {
        if (handle_ != nullptr) tjDestroy(handle_);
        handle_ = handle;
    }

private:
    tjhandle handle_;
};

struct TjFree {
    void operator()(unsigned char* buffer) const { tjFree(buffer); }
};

// Each encoder thread keeps its compressor and an output buffer of the worst-case size for the
// largest plane it has seen, so a frame costs no allocation but the JPEG's own vector.
struct Compressor {
    TjHandle handle{tjInitCompress()};
    std::unique_ptr<unsigned char, TjFree> scratch;
    unsigned long scratch_size = 0;
};

// The engine thread decodes every delayed frame: its decompressor is made once.
struct Decompressor {
    TjHandle handle{tjInitDecompress()};
};

core::Result<std::vector<std::uint8_t>> encode(std::span<const std::uint8_t> pixels,
                                               std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0) return core::fail("Bildgröße 0");
    if (width > kLargestEncodedSide || height > kLargestEncodedSide)
        return core::fail(fmt::format("Bild zu groß ({} × {})", width, height));
    if (pixels.size() < std::size_t{width} * height) return core::fail("zu wenige Bildpunkte");

    thread_local Compressor compressor;
    if (compressor.handle.get() == nullptr) return core::fail(tjGetErrorStr2(nullptr));
    const unsigned long needed =
        tjBufSize(static_cast<int>(width), static_cast<int>(height), TJSAMP_GRAY);
    if (needed == static_cast<unsigned long>(-1)) return core::fail(tjGetErrorStr2(nullptr));
    if (compressor.scratch_size < needed) {
        compressor.scratch.reset(tjAlloc(static_cast<int>(needed)));
        compressor.scratch_size = compressor.scratch ? needed : 0;
        if (!compressor.scratch) return core::fail("kein Speicher");
    }

    unsigned char* out = compressor.scratch.get();
    unsigned long size = compressor.scratch_size;
    // No TJFLAG_PROGRESSIVE and no TJFLAG_OPTIMIZE: baseline with the standard Huffman tables.
    const int rc = tjCompress2(compressor.handle.get(), pixels.data(), static_cast<int>(width),
                               static_cast<int>(width), static_cast<int>(height), TJPF_GRAY, &out,
                               &size, TJSAMP_GRAY, kJpegQuality, TJFLAG_NOREALLOC);
    if (rc != 0) {
        core::Error error(compressor.handle.error_text());
        compressor.handle.replace(tjInitCompress());
        return core::fail(std::move(error));
    }
    return std::vector<std::uint8_t>(out, out + size);
}

}  // namespace

core::Result<std::vector<std::uint8_t>> encode_plane(std::span<const std::uint8_t> pixels,
                                                     std::uint32_t width, std::uint32_t height) {
    return core::with_context(encode(pixels, width, height), "JPEG kodieren");
}

core::Result<std::vector<std::uint8_t>> decode_plane(std::span<const std::uint8_t> jpeg,
                                                     std::size_t expected) {
    thread_local Decompressor decompressor;
    const auto failed = [&](std::string text) {
        decompressor.handle.replace(tjInitDecompress());
        return core::fail(core::Error(std::move(text)).context("JPEG dekodieren"));
    };
    const tjhandle handle = decompressor.handle.get();
    if (handle == nullptr) return failed(tjGetErrorStr2(nullptr));
    if (jpeg.size() > std::numeric_limits<unsigned long>::max()) return failed("Daten zu groß");

    int width = 0;
    int height = 0;
    int subsampling = 0;
    int colorspace = 0;
    // The library takes a mutable pointer but does not write through it.
    auto* data = const_cast<unsigned char*>(jpeg.data());
    if (tjDecompressHeader3(handle, data, jpeg.size(), &width, &height, &subsampling,
                            &colorspace) != 0)
        return failed(decompressor.handle.error_text());
    if (width <= 0 || height <= 0 || static_cast<std::uint32_t>(width) > kLargestJpegSide ||
        static_cast<std::uint32_t>(height) > kLargestJpegSide)
        return failed(fmt::format("Bildgröße {} × {} außerhalb der Grenzen", width, height));
    // Checked before decoding, so a wrong image never costs a buffer of its own size.
    if (static_cast<std::size_t>(width) * static_cast<std::size_t>(height) != expected)
        return core::fail("JPEG-Größe passt nicht");

    std::vector<std::uint8_t> plane(expected);
    if (tjDecompress2(handle, data, jpeg.size(), plane.data(), width, width, height, TJPF_GRAY,
                      0) != 0)
        return failed(decompressor.handle.error_text());
    return plane;
}

}  // namespace kestrovane::engine::delay
