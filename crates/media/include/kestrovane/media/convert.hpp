#pragma once
// Pixel conversions used by capture: camera formats to BGRA, and scaling a BGRA image into a
// fixed output box with its aspect ratio kept.

#include <cstddef>
#include <cstdint>

namespace kestrovane::media {

/// Copies a W×H image of 32-bit pixels (B, G, R, X) into `dst` and sets every alpha byte to 255
/// (X11 leaves the fourth byte undefined).
void copy_bgrx_opaque(const std::uint8_t* src, std::size_t src_stride, std::uint8_t* dst,
                      std::size_t dst_stride, std::uint32_t width, std::uint32_t height);

/// Scales a sw×sh BGRX image to fit a dw×dh BGRA image: the largest size with the source's
/// aspect ratio that fits, centred, the rest opaque black; alpha 255. Equal sizes copy; other
/// sizes filter bilinearly (texel centres at +0.5, edges clamped), averaging when shrinking by
/// more than half so that thin lines and text survive.
void scale_bgrx_fit(const std::uint8_t* src, std::size_t src_stride, std::uint32_t sw,
                    std::uint32_t sh, std::uint8_t* dst, std::size_t dst_stride, std::uint32_t dw,
                    std::uint32_t dh);

/// Halves a 2·dw×2·dh BGRA image into dw×dh: every byte the mean of its 2×2 block, rounded half
/// up. With `opaque` the source's fourth byte is ignored and alpha set to 255 (BGRX sources).
void halve_bgra(const std::uint8_t* src, std::size_t src_stride, std::uint8_t* dst,
                std::size_t dst_stride, std::uint32_t dw, std::uint32_t dh, bool opaque);

/// YUYV (Y0 U Y1 V per two pixels, BT.601 limited range, as cameras send it) to BGRA.
/// `width` is rounded down to even pixels for the pairs; an odd last pixel repeats its left
/// neighbour's chroma.
void yuyv_to_bgra(const std::uint8_t* src, std::size_t src_stride, std::uint8_t* dst,
                  std::size_t dst_stride, std::uint32_t width, std::uint32_t height);

/// NV12 (Y plane, then interleaved Cb,Cr at half resolution; BT.601 limited range) to BGRA.
void nv12_to_bgra(const std::uint8_t* y_plane, std::size_t y_stride, const std::uint8_t* uv_plane,
                  std::size_t uv_stride, std::uint8_t* dst, std::size_t dst_stride,
                  std::uint32_t width, std::uint32_t height);

/// Decodes MJPEG camera frames (plain JPEG images) to BGRA with libjpeg-turbo. One decoder per
/// thread.
class MjpegDecoder {
public:
    MjpegDecoder();
    ~MjpegDecoder();
    MjpegDecoder(const MjpegDecoder&) = delete;
    MjpegDecoder& operator=(const MjpegDecoder&) = delete;

    /// Decodes into a width×height BGRA image; false when the data is no JPEG of exactly that
    /// size (the frame is then skipped).
    bool decode(const std::uint8_t* data, std::size_t size, std::uint8_t* dst,
                std::size_t dst_stride, std::uint32_t width, std::uint32_t height);

private:
    void* handle_;
};

}  // namespace kestrovane::media
