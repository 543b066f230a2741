#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include <turbojpeg.h>

#include "kestrovane/media/convert.hpp"

namespace kestrovane::media {

namespace {

inline std::uint8_t clamp8(int v) {
  return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// BT.601 limited range in 8-bit fixed point.
inline void yuv_pixel(int y, int u, int v, std::uint8_t* out) {
  const int c = (y - 16) * 298;
  const int d = u - 128;
  const int e = v - 128;
  out[0] = clamp8((c + 516 * d + 128) >> 8);
  out[1] = clamp8((c - 100 * d - 208 * e + 128) >> 8);
  out[2] = clamp8((c + 409 * e + 128) >> 8);
  out[3] = 255;
}

void fill_black(std::uint8_t* row, std::uint32_t pixels) {
  auto* p = reinterpret_cast<std::uint32_t*>(row);
  std::fill(p, p + pixels, 0xFF000000u);
}

// Source rows and columns for bilinear filtering, in 8-bit fractions.
struct Tap {
  std::uint32_t i0, i1;
  std::uint32_t w;  // weight of i1, 0..256
};

std::vector<Tap> bilinear_taps(std::uint32_t src, std::uint32_t dst) {
  std::vector<Tap> taps(dst);
  const double scale = static_cast<double>(src) / dst;
  for (std::uint32_t i = 0; i < dst; ++i) {
    double s = (i + 0.5) * scale - 0.5;
    s = std::clamp(s, 0.0, static_cast<double>(src - 1));
    const auto i0 = static_cast<std::uint32_t>(s);
    const std::uint32_t i1 = std::min(i0 + 1, src - 1);
    taps[i] = {i0, i1, static_cast<std::uint32_t>(std::lround((s - i0) * 256.0))};
  }
  return taps;
}

void scale_bilinear(const std::uint8_t* src, std::size_t src_stride, std::uint32_t sw,
                    std::uint32_t sh, std::uint8_t* dst, std::size_t dst_stride, std::uint32_t cw,
                    std::uint32_t ch) {
  const auto xt = bilinear_taps(sw, cw);
  const auto yt = bilinear_taps(sh, ch);
  for (std::uint32_t y = 0; y < ch; ++y) {
    const std::uint8_t* r0 = src + yt[y].i0 * src_stride;
    const std::uint8_t* r1 = src + yt[y].i1 * src_stride;
    const std::uint32_t wy = yt[y].w;
    std::uint8_t* out = dst + y * dst_stride;
    for (std::uint32_t x = 0; x < cw; ++x) {
      const std::uint32_t a = xt[x].i0 * 4, b = xt[x].i1 * 4, wx = xt[x].w;
      for (int c = 0; c < 3; ++c) {
        const std::uint32_t top = r0[a + c] * (256 - wx) + r0[b + c] * wx;
        const std::uint32_t bottom = r1[a + c] * (256 - wx) + r1[b + c] * wx;
        out[x * 4 + c] = static_cast<std::uint8_t>((top * (256 - wy) + bottom * wy + 32768) >> 16);
      }
      out[x * 4 + 3] = 255;
    }
  }
}

// Box average for strong reductions: every output pixel is the mean of the source pixels its
// area covers, so nothing is skipped.
void scale_area(const std::uint8_t* src, std::size_t src_stride, std::uint32_t sw,
                std::uint32_t sh, std::uint8_t* dst, std::size_t dst_stride, std::uint32_t cw,
                std::uint32_t ch) {
  std::vector<std::uint32_t> x_begin(cw + 1);
  for (std::uint32_t x = 0; x <= cw; ++x) x_begin[x] = static_cast<std::uint32_t>(std::uint64_t{x} * sw / cw);
  std::vector<std::uint32_t> sums(std::size_t{cw} * 3);
  for (std::uint32_t y = 0; y < ch; ++y) {
    const auto y0 = static_cast<std::uint32_t>(std::uint64_t{y} * sh / ch);
    const auto y1 = std::max(y0 + 1, static_cast<std::uint32_t>(std::uint64_t{y + 1} * sh / ch));
    std::fill(sums.begin(), sums.end(), 0u);
    for (std::uint32_t sy = y0; sy < y1; ++sy) {
      const std::uint8_t* row = src + sy * src_stride;
      for (std::uint32_t x = 0; x < cw; ++x) {
        const std::uint32_t x0 = x_begin[x];
        const std::uint32_t x1 = std::max(x0 + 1, x_begin[x + 1]);
        std::uint32_t b = 0, g = 0, r = 0;
        for (std::uint32_t sx = x0; sx < x1; ++sx) {
          b += row[sx * 4];
          g += row[sx * 4 + 1];
          r += row[sx * 4 + 2];
        }
        sums[x * 3] += b;
        sums[x * 3 + 1] += g;
        sums[x * 3 + 2] += r;
      }
    }
    std::uint8_t* out = dst + y * dst_stride;
    for (std::uint32_t x = 0; x < cw; ++x) {
      const std::uint32_t x0 = x_begin[x];
      const std::uint32_t x1 = std::max(x0 + 1, x_begin[x + 1]);
      const std::uint32_t n = (x1 - x0) * (y1 - y0);
      for (int c = 0; c < 3; ++c) out[x * 4 + c] = static_cast<std::uint8_t>((sums[x * 3 + c] + n / 2) / n);
      out[x * 4 + 3] = 255;
    }
  }
}

}  // namespace

void copy_bgrx_opaque(const std::uint8_t* src, std::size_t src_stride, std::uint8_t* dst,
                      std::size_t dst_stride, std::uint32_t width, std::uint32_t height) {
  for (std::uint32_t y = 0; y < height; ++y) {
    const auto* s = src + y * src_stride;
    auto* d = dst + y * dst_stride;
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint32_t px;
      std::memcpy(&px, s + x * 4, 4);
      px |= 0xFF000000u;
      std::memcpy(d + x * 4, &px, 4);
    }
  }
}

void scale_bgrx_fit(const std::uint8_t* src, std::size_t src_stride, std::uint32_t sw,
                    std::uint32_t sh, std::uint8_t* dst, std::size_t dst_stride, std::uint32_t dw,
                    std::uint32_t dh) {
  if (dw == 0 || dh == 0) return;
  if (sw == 0 || sh == 0) {
    for (std::uint32_t y = 0; y < dh; ++y) fill_black(dst + y * dst_stride, dw);
    return;
  }
  const double k = std::min(static_cast<double>(dw) / sw, static_cast<double>(dh) / sh);
  const auto cw = std::clamp<std::uint32_t>(static_cast<std::uint32_t>(std::lround(sw * k)), 1, dw);
  const auto ch = std::clamp<std::uint32_t>(static_cast<std::uint32_t>(std::lround(sh * k)), 1, dh);
  const std::uint32_t ox = (dw - cw) / 2;
  const std::uint32_t oy = (dh - ch) / 2;
  // Bars around the content.
  for (std::uint32_t y = 0; y < dh; ++y) {
    std::uint8_t* row = dst + y * dst_stride;
    if (y < oy || y >= oy + ch) {
      fill_black(row, dw);
    } else {
      fill_black(row, ox);
      fill_black(row + std::size_t{ox + cw} * 4, dw - ox - cw);
    }
  }
  std::uint8_t* content = dst + oy * dst_stride + std::size_t{ox} * 4;
  if (cw == sw && ch == sh) {
    copy_bgrx_opaque(src, src_stride, content, dst_stride, sw, sh);
  } else if (cw * 2 <= sw || ch * 2 <= sh) {
    scale_area(src, src_stride, sw, sh, content, dst_stride, cw, ch);
  } else {
    scale_bilinear(src, src_stride, sw, sh, content, dst_stride, cw, ch);
  }
}

void yuyv_to_bgra(const std::uint8_t* src, std::size_t src_stride, std::uint8_t* dst,
                  std::size_t dst_stride, std::uint32_t width, std::uint32_t height) {
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* s = src + y * src_stride;
    std::uint8_t* d = dst + y * dst_stride;
    std::uint32_t x = 0;
    for (; x + 1 < width; x += 2) {
      const int y0 = s[x * 2], u = s[x * 2 + 1], y1 = s[x * 2 + 2], v = s[x * 2 + 3];
      yuv_pixel(y0, u, v, d + x * 4);
      yuv_pixel(y1, u, v, d + x * 4 + 4);
    }
    if (x < width) {
      // Odd width: the last pixel's pair is incomplete; reuse the chroma before it.
      const int u = x >= 2 ? s[x * 2 - 3] : 128;
      const int v = x >= 2 ? s[x * 2 - 1] : 128;
      yuv_pixel(s[x * 2], u, v, d + x * 4);
    }
  }
}

void nv12_to_bgra(const std::uint8_t* y_plane, std::size_t y_stride, const std::uint8_t* uv_plane,
                  std::size_t uv_stride, std::uint8_t* dst, std::size_t dst_stride,
                  std::uint32_t width, std::uint32_t height) {
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* ys = y_plane + y * y_stride;
    const std::uint8_t* uvs = uv_plane + (y / 2) * uv_stride;
    std::uint8_t* d = dst + y * dst_stride;
    for (std::uint32_t x = 0; x < width; ++x) {
      yuv_pixel(ys[x], uvs[(x / 2) * 2], uvs[(x / 2) * 2 + 1], d + x * 4);
    }
  }
}

MjpegDecoder::MjpegDecoder() : handle_(tjInitDecompress()) {}

MjpegDecoder::~MjpegDecoder() {
  if (handle_ != nullptr) tjDestroy(static_cast<tjhandle>(handle_));
}

bool MjpegDecoder::decode(const std::uint8_t* data, std::size_t size, std::uint8_t* dst,
                          std::size_t dst_stride, std::uint32_t width, std::uint32_t height) {
  if (handle_ == nullptr || data == nullptr || size == 0) return false;
  auto* tj = static_cast<tjhandle>(handle_);
  int w = 0, h = 0, subsampling = 0, colorspace = 0;
  if (tjDecompressHeader3(tj, data, static_cast<unsigned long>(size), &w, &h, &subsampling,
                          &colorspace) != 0) {
    return false;
  }
  if (static_cast<std::uint32_t>(w) != width || static_cast<std::uint32_t>(h) != height) return false;
  // TJPF_BGRA writes 0xFF into the fourth byte.
  if (tjDecompress2(tj, data, static_cast<unsigned long>(size), dst, w,
                    static_cast<int>(dst_stride), h, TJPF_BGRA, 0) == 0) {
    return true;
  }
  // Cameras often cut a frame's tail short; what was decoded is still a usable picture.
  return tjGetErrorCode(tj) == TJERR_WARNING;
}

}  // namespace kestrovane::media
