#include "preview/shadow.hpp"

#include <QPainter>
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

}  // namespace

QImage render_shadow(QSize box, qreal radius, qreal device_pixel_ratio, const QColor& tint) {
    const QSize logical = box + QSize(2 * kShadowPad, 2 * kShadowPad);
    const int w = std::max(1, static_cast<int>(std::lround(logical.width() * device_pixel_ratio)));
    const int h = std::max(1, static_cast<int>(std::lround(logical.height() * device_pixel_ratio)));
    std::vector<float> total(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0.0f);
    std::vector<float> layer(total.size());
    QImage mask(w, h, QImage::Format_Alpha8);
    for (const ShadowSpec& spec : kShadows) {
        mask.fill(0);
        {
            QPainter painter(&mask);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.scale(device_pixel_ratio, device_pixel_ratio);
            painter.setPen(Qt::NoPen);
            // Full coverage; the shadow's colour is applied below.
            painter.setBrush(QColor(0, 0, 0, 255));
            const QRectF rect = QRectF(kShadowPad, kShadowPad, box.width(), box.height())
                                    .adjusted(-spec.spread, -spec.spread, spec.spread, spec.spread)
                                    .translated(0, spec.dy);
            const qreal r = std::max<qreal>(0, radius + spec.spread);
            painter.drawRoundedRect(rect, r, r);
        }
        for (int y = 0; y < h; ++y) {
            const uchar* row = mask.constScanLine(y);
            for (int x = 0; x < w; ++x)
                layer[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) +
                      static_cast<std::size_t>(x)] = static_cast<float>(row[x]) / 255.0f;
        }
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
