#include "preview/shadow.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace kestrovane::preview {

namespace {

struct ShadowSpec {
    qreal dy;      // offset down
    qreal blur;    // blur radius; the Gaussian's standard deviation is half of it
    qreal spread;  // grows (shrinks when negative) the box and its corner radius
};
constexpr std::array<ShadowSpec, 2> kShadows{{{10, 15, -3}, {4, 6, -4}}};

// One box-blur pass along rows (step 1) or columns (step = width), window 2r + 1, outside = 0.
void box_pass(std::vector<float>& px, std::vector<float>& line, int count, int lines,
              std::size_t step, std::size_t line_step, int r) {
    const float norm = 1.0f / static_cast<float>(2 * r + 1);
    line.resize(static_cast<std::size_t>(count));
    for (int l = 0; l < lines; ++l) {
        float* base = px.data() + static_cast<std::size_t>(l) * line_step;
        for (int i = 0; i < count; ++i) line[static_cast<std::size_t>(i)] = base[i * step];
        float sum = 0;
        for (int i = 0; i < std::min(r, count); ++i) sum += line[static_cast<std::size_t>(i)];
        for (int i = 0; i < count; ++i) {
            if (i + r < count) sum += line[static_cast<std::size_t>(i + r)];
            if (i - r - 1 >= 0) sum -= line[static_cast<std::size_t>(i - r - 1)];
            base[i * step] = sum * norm;
        }
    }
}

// Three box blurs come within a few percent of a Gaussian of deviation sigma.
void gaussian(std::vector<float>& px, int w, int h, qreal sigma) {
    const int r = std::max(
        0, static_cast<int>(std::lround((std::sqrt(4.0 * sigma * sigma + 1.0) - 1.0) / 2.0)));
    if (r == 0) return;
    std::vector<float> line;
    for (int pass = 0; pass < 3; ++pass) {
        box_pass(px, line, w, h, 1, static_cast<std::size_t>(w), r);
        box_pass(px, line, h, w, static_cast<std::size_t>(w), 1, r);
    }
}

// How much of each pixel a rounded rectangle covers (edges smoothed over one pixel; the blur
// that follows hides the rest). Computed here rather than painted: a QPainter on an image this
// large may hand parts of the work to Qt's own threads.
void rounded_rect_coverage(std::vector<float>& px, int w, int h, const QRectF& rect, qreal radius) {
    if (rect.width() <= 0 || rect.height() <= 0) {
        std::fill(px.begin(), px.end(), 0.0f);
        return;
    }
    const qreal r = std::min({radius, rect.width() / 2, rect.height() / 2});
    const qreal left = rect.left() + r, right = rect.right() - r;
    const qreal top = rect.top() + r, bottom = rect.bottom() - r;
    for (int y = 0; y < h; ++y) {
        const qreal cy = y + 0.5;
        const qreal dy = std::max({top - cy, 0.0, cy - bottom});
        for (int x = 0; x < w; ++x) {
            const qreal cx = x + 0.5;
            const qreal dx = std::max({left - cx, 0.0, cx - right});
            const qreal outside = std::sqrt(dx * dx + dy * dy) - r;
            px[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) +
               static_cast<std::size_t>(x)] =
                static_cast<float>(std::clamp(0.5 - outside, 0.0, 1.0));
        }
    }
}

}  // namespace

QImage render_shadow(QSize box, qreal radius, qreal device_pixel_ratio, const QColor& tint) {
    const QSize logical = box + QSize(2 * kShadowPad, 2 * kShadowPad);
    const int w = std::max(1, static_cast<int>(std::lround(logical.width() * device_pixel_ratio)));
    const int h = std::max(1, static_cast<int>(std::lround(logical.height() * device_pixel_ratio)));
    std::vector<float> total(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0.0f);
    std::vector<float> layer(total.size());
    for (const ShadowSpec& spec : kShadows) {
        const qreal grow = spec.spread * device_pixel_ratio;
        rounded_rect_coverage(
            layer, w, h,
            QRectF(kShadowPad * device_pixel_ratio, (kShadowPad + spec.dy) * device_pixel_ratio,
                   box.width() * device_pixel_ratio, box.height() * device_pixel_ratio)
                .adjusted(-grow, -grow, grow, grow),
            std::max<qreal>(0, radius + spec.spread) * device_pixel_ratio);
        gaussian(layer, w, h, spec.blur / 2.0 * device_pixel_ratio);
        const auto opacity = static_cast<float>(tint.alphaF());
        for (std::size_t i = 0; i < total.size(); ++i) {
            const float a = std::clamp(layer[i], 0.0f, 1.0f) * opacity;
            total[i] = total[i] + a * (1.0f - total[i]);
        }
    }
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const int a = static_cast<int>(
                std::lround(total[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) +
                                  static_cast<std::size_t>(x)] *
                            255.0f));
            row[x] = qPremultiply(qRgba(tint.red(), tint.green(), tint.blue(), a));
        }
    }
    image.setDevicePixelRatio(device_pixel_ratio);
    return image;
}

}  // namespace kestrovane::preview
