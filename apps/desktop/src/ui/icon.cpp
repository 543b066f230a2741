/*
 * Renders embedded SVGs into square pixmaps, tinted or as they are, and shows them in fixed-size
 * widgets. The named lookups try QPixmapCache first; on a miss they load the asset, render it and
 * store the result. A failure gives a null pixmap, which is not cached, so the next call tries
 * again. The widgets keep the request rather than the pixmap, so each paint uses the pixel ratio
 * of that moment.
 */
#include "ui/icon.hpp"

#include <QByteArray>
#include <QImage>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>
#include <cmath>

#include "assets/assets.hpp"

namespace kestrovane::ui {

namespace {

// Renders SVG text into a pixmap; `opacity` scales every pixel's alpha.
QPixmap render_svg(const QByteArray& svg, int size, qreal device_pixel_ratio, qreal opacity) {
    QSvgRenderer renderer(svg);
    if (!renderer.isValid()) return {};
    // Rounded up so the image covers the whole logical size: 14 px at a ratio of 1.25 is 17.5,
    // which becomes 18 pixels.
    const int pixels = static_cast<int>(std::ceil(size * device_pixel_ratio));
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has uninitialised pixels, which would show wherever the SVG draws nothing.
    image.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the image is moved into the pixmap; an image
        // must not be handed on while it is being painted.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setOpacity(opacity);
        renderer.render(&painter, QRectF(0, 0, pixels, pixels));
    }
    QPixmap pixmap = QPixmap::fromImage(std::move(image));
    // Without the ratio the pixmap would be drawn at its raw pixel size: 28 pixels at ratio 2 must
    // take up 14 logical ones.
    pixmap.setDevicePixelRatio(device_pixel_ratio);
    return pixmap;
}

QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

QPixmap icon_pixmap(std::string_view name, const QColor& colour, int size,
                    qreal device_pixel_ratio) {
    // The negated comparison also refuses a NaN ratio, which a plain <= 0 test would let through.
    if (size <= 0 || !(device_pixel_ratio > 0)) return {};
    // The colour goes in with its alpha, so two tints that differ only in opacity get separate
    // entries.
    const QString key = QStringLiteral("icon:%1:%2:%3:%4")
                            .arg(qs(name), colour.name(QColor::HexArgb))
                            .arg(size)
                            .arg(device_pixel_ratio);
    QPixmap cached;
    if (QPixmapCache::find(key, &cached)) return cached;

    const auto bytes = assets::Assets::load("icons/" + std::string(name) + ".svg");
    if (!bytes) return {};
    QPixmap pixmap = tinted_svg_pixmap(*bytes, colour, size, device_pixel_ratio);
    if (!pixmap.isNull()) QPixmapCache::insert(key, pixmap);
    return pixmap;
}

// Does not use the cache itself: icon_pixmap stores the result, while a direct call renders anew
// each time.
QPixmap tinted_svg_pixmap(std::string_view text, const QColor& colour, int size,
                          qreal device_pixel_ratio) {
    if (size <= 0 || !(device_pixel_ratio > 0)) return {};
    // The renderer has no notion of a current colour: write the opaque colour into a copy of the
    // text and let the painter's opacity carry the alpha.
    QByteArray svg(text.data(), static_cast<qsizetype>(text.size()));
    svg.replace("currentColor", colour.name(QColor::HexRgb).toLatin1());
    return render_svg(svg, size, device_pixel_ratio, colour.alphaF());
}

QPixmap asset_pixmap(std::string_view path, int size, qreal device_pixel_ratio) {
    if (size <= 0 || !(device_pixel_ratio > 0)) return {};
    const QString key =
        QStringLiteral("asset:%1:%2:%3").arg(qs(path)).arg(size).arg(device_pixel_ratio);
    QPixmap cached;
    if (QPixmapCache::find(key, &cached)) return cached;
    const auto bytes = assets::Assets::load(path);
    if (!bytes) return {};
    QPixmap pixmap = render_svg(QByteArray(bytes->data(), static_cast<qsizetype>(bytes->size())),
                                size, device_pixel_ratio, 1.0);
    if (!pixmap.isNull()) QPixmapCache::insert(key, pixmap);
    return pixmap;
}

SvgView::SvgView(std::string path, int size, QWidget* parent)
    : QWidget(parent), path_(std::move(path)), size_(size) {
    setFixedSize(size, size);
    // Mouse events pass to the widget underneath, so a picture on a clickable parent does not
    // block its clicks.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SvgView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawPixmap(0, 0, asset_pixmap(path_, size_, devicePixelRatioF()));
}

IconView::IconView(std::string name, QColor colour, int size, QWidget* parent)
    : QWidget(parent), name_(std::move(name)), colour_(colour), size_(size) {
    setFixedSize(size, size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void IconView::set_icon(std::string name, QColor colour) {
    // The size is fixed at construction, so a change here needs a repaint but no new layout.
    if (name == name_ && colour == colour_) return;
    name_ = std::move(name);
    colour_ = colour;
    update();
}

void IconView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawPixmap(0, 0, icon_pixmap(name_, colour_, size_, devicePixelRatioF()));
}

}  // namespace kestrovane::ui
