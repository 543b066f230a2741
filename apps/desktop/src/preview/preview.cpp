/*
 * Paints the preview from the engine's shared state. Each paint fits a whole-pixel box into the
 * widget, retains the engine's last frame, converts it into picture_ at device resolution, copies
 * the detection rectangles, then draws shadow, black box, content and outlines in that order.
 * choose_content settles what fills the box from the look and from whether the conversion worked,
 * and painted_ keeps the outcome for last_painted. The picture, the shadow and the rectangle list
 * are members so that a paint can reuse the last one's storage.
 */
#include "preview/preview.hpp"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QString>
#include <algorithm>
#include <cmath>
#include <optional>

#include "kestrovane/core/i18n.hpp"
#include "preview/fit.hpp"
#include "preview/shadow.hpp"
#include "ui/color.hpp"
#include "ui/font.hpp"
#include "ui/icon.hpp"

namespace kestrovane::preview {

namespace {

constexpr qreal kBoxRadius = 8;
constexpr qreal kOutlineRadius = 6;
constexpr qreal kOutlineWidth = 2;
constexpr qreal kPlaceholderGap = 10;
constexpr qreal kNarrowPadding = 32;  // left and right, "off" and "paused" only
constexpr qreal kNarrowTextWidth = 420;

QString qstring(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

// The order of the tests decides: off and paused win even when a picture is there. has_source
// plays no part, so a live look whose source has delivered no frame yet still gives Nothing, or
// Black when bare.
Content choose_content(const Look& look, bool picture) {
    if (look.mode == kModeOff) return Content::Off;
    if (look.mode == kModePaused) return Content::Paused;
    if (picture) return Content::Picture;
    if (!look.bare) return Content::Nothing;
    return Content::Black;
}

PlaceholderTexts placeholder_texts(Content content) {
    using core::i18n::tr;
    switch (content) {
        case Content::Off:
            return {tr("Preview off", "Vorschau aus"),
                    tr("The live preview is turned off in Settings → Output. Your stream and the "
                       "virtual camera keep running.",
                       "Die Live-Vorschau ist unter Einstellungen → Ausgabe abgeschaltet. Dein "
                       "Stream und die virtuelle Kamera laufen weiter.")};
        case Content::Paused:
            return {tr("Preview paused", "Vorschau pausiert"),
                    tr("Kestrovane is in the background, so the preview is paused to save GPU. "
                       "Your stream and the virtual camera keep running.",
                       "Kestrovane ist im Hintergrund, deshalb pausiert die Vorschau und spart "
                       "GPU. Dein Stream und die virtuelle Kamera laufen weiter.")};
        case Content::Nothing:
            return {tr("Nothing to stream yet", "Noch nichts zu streamen"),
                    tr("Pick a display, window or capture card in Sources.",
                       "Wähle links unter Quellen einen Bildschirm, ein Fenster oder eine "
                       "Capture-Karte.")};
        case Content::Black:
        case Content::Picture:
            break;
    }
    return {};
}

Preview::Preview(std::shared_ptr<engine::Shared> shared, Look look, QWidget* parent)
    : QWidget(parent), shared_(std::move(shared)), look_(look) {}

Preview::~Preview() = default;

void Preview::set_look(const Look& look) {
    // update() only queues a paint event, so several changes in a row may end in a single paint;
    // an equal look queues none.
    if (look == look_) return;
    look_ = look;
    update();
}

void Preview::paintEvent(QPaintEvent*) {
    // 1. The box, in whole logical pixels so that the picture lands 1:1 on device pixels.
    const BoxSize fitted = fit_box(width(), height(), look_.aspect);
    // At least 1 pixel each way, so a collapsed widget still gives a box that can be converted and
    // shadowed. The spare pixel of an odd margin goes right or below: a widget 801 wide with a box
    // of 640 puts it at x = 80 and leaves 81.
    const int bw = std::max(1, static_cast<int>(std::lround(fitted.width)));
    const int bh = std::max(1, static_cast<int>(std::lround(fitted.height)));
    const QRect box((width() - bw) / 2, (height() - bh) / 2, bw, bh);

    // 2. Off or paused with a source: there is nothing to show, so the engine's frame and
    // rectangles stay untouched (no lock the engine thread could wait on).
    const bool hidden = look_.mode != kModeLive && look_.has_source;
    std::optional<media::PixelBuffer> frame;
    if (!hidden && shared_) {
        // The lock ends with this block, while the retained reference outlives it, so the slow
        // conversion below runs without holding up the engine.
        auto locked = shared_->frame();
        if (locked->has_value() && (*locked)->valid()) frame = (*locked)->retain();
    }

    // 3. A frame without a source is let go unshown.
    const qreal ratio = devicePixelRatioF();
    bool picture = false;
    if (frame && look_.has_source) {
        // Device pixels: a box 640 wide at ratio 1.5 is converted at 960, and picture_ carries the
        // ratio, so drawImage below covers 640 logical pixels again without scaling.
        const QSize device(std::max(1, static_cast<int>(std::lround(bw * ratio))),
                           std::max(1, static_cast<int>(std::lround(bh * ratio))));
        // On false the image is undefined, and choose_content must then not answer Picture.
        picture = picture_.update(*frame, device, ratio);
    }
    // picture_ has its own pixels by now, so the engine's buffer is given back before the drawing
    // starts.
    frame.reset();

    // 4. The rectangles, copied under their lock into storage kept across paints.
    rects_.clear();
    if (look_.show_detections && !hidden && shared_) {
        auto locked = shared_->rects();
        rects_.assign(locked->begin(), locked->end());
    }

    // 5.–7.
    painted_.content = choose_content(look_, picture);
    painted_.box = box;
    painted_.outlines.clear();

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    if (look_.bare) {
        shape.addRect(box);
    } else {
        // Drawn before the clip is set, which would cut the shadow off. The image is larger than
        // the box by the pad on each side: a box at (40, 50) puts it at (8, 18).
        painter.drawImage(QPoint(box.x() - kShadowPad, box.y() - kShadowPad),
                          shadow(box.size(), ratio));
        shape.addRoundedRect(box, kBoxRadius, kBoxRadius);
    }
    painter.fillPath(shape, ui::color("#000000"));
    // From here on the picture, placeholder and outlines are all cut to the box, rounded corners
    // included.
    painter.setClipPath(shape);

    switch (painted_.content) {
        case Content::Picture:
            painter.drawImage(box.topLeft(), picture_.image());
            break;
        case Content::Off:
        case Content::Paused:
        case Content::Nothing:
            paint_placeholder(painter, box, painted_.content);
            break;
        // The black fill above is already the whole content.
        case Content::Black:
            break;
    }

    if (!rects_.empty()) {
        QPen pen(ui::color("#A58DFF"), kOutlineWidth);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        for (const core::CensorRect& r : rects_) {
            // Rectangles are fractions of the box, so they fit any widget size: with the box at x
            // = 80 and 640 wide, r.x = 0.25 and r.w = 0.5 give x = 240 and a width of 320.
            const QRectF outline(box.x() + r.x * bw, box.y() + r.y * bh, r.w * bw, r.h * bh);
            painted_.outlines.push_back(outline);
            // The border lies inside the rectangle: stroke its centre line half a width in.
            const qreal inset = kOutlineWidth / 2;
            // The radius shrinks with the inset: a centre line of radius 5 under a 2 wide pen
            // gives an outer edge of radius 6.
            painter.drawRoundedRect(outline.adjusted(inset, inset, -inset, -inset),
                                    kOutlineRadius - inset, kOutlineRadius - inset);
        }
    }
}

// Measures both texts first, then stacks icon, title and text downwards from a top that centres
// the whole column in the box.
void Preview::paint_placeholder(QPainter& painter, const QRectF& box, Content content) const {
    painter.fillRect(box, ui::color("#1F1F1F"));
    const bool narrow = content == Content::Off || content == Content::Paused;
    const int icon_size = narrow ? 36 : 40;
    const QFont title_font = ui::font(narrow ? 18 : 20, 700);
    const QFont text_font = ui::font(13, 400);
    // A narrow box 500 wide leaves 436 for the title and caps the text at 420. The floor of 1
    // keeps the wrapping width positive once the padding uses up the box.
    const qreal inner = std::max<qreal>(1, box.width() - (narrow ? 2 * kNarrowPadding : 0));
    const qreal text_width = narrow ? std::min(kNarrowTextWidth, inner) : inner;
    const PlaceholderTexts texts = placeholder_texts(content);
    const QString title = qstring(texts.title);
    const QString text = qstring(texts.text);
    // Measuring and drawing share these flags and widths, so the lines wrap alike in both and the
    // measured heights hold. The 1e6 height leaves the wrapped text room to grow.
    constexpr int kFlags = Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap;
    const qreal title_height =
        QFontMetricsF(title_font).boundingRect(QRectF(0, 0, inner, 1e6), kFlags, title).height();
    const qreal text_height =
        QFontMetricsF(text_font).boundingRect(QRectF(0, 0, text_width, 1e6), kFlags, text).height();

    const qreal total = icon_size + kPlaceholderGap + title_height + kPlaceholderGap + text_height;
    const qreal centre_x = box.center().x();
    qreal top = box.center().y() - total / 2;

    const QPixmap icon = ui::icon_pixmap(narrow ? "eye-off" : "video", ui::color("#7A7A7A"),
                                         icon_size, devicePixelRatioF());
    // A missing icon still takes up its space, so the texts stay where they are.
    if (!icon.isNull()) painter.drawPixmap(QPointF(centre_x - icon_size / 2.0, top), icon);
    top += icon_size + kPlaceholderGap;

    painter.setFont(title_font);
    painter.setPen(ui::color("#FFFFFF"));
    painter.drawText(QRectF(centre_x - inner / 2, top, inner, title_height), kFlags, title);
    top += title_height + kPlaceholderGap;

    painter.setFont(text_font);
    painter.setPen(ui::color("#B3B3B3"));
    painter.drawText(QRectF(centre_x - text_width / 2, top, text_width, text_height), kFlags, text);
}

const QImage& Preview::shadow(QSize box, qreal device_pixel_ratio) {
    // Size and ratio are the whole key because radius and tint are fixed here; a new value that
    // varies must join the test. The returned reference shows the new image after the next
    // re-render.
    if (shadow_.isNull() || box != shadow_box_ || device_pixel_ratio != shadow_ratio_) {
        shadow_ = render_shadow(box, kBoxRadius, device_pixel_ratio, ui::color("#0000001A"));
        shadow_box_ = box;
        shadow_ratio_ = device_pixel_ratio;
    }
    return shadow_;
}

}  // namespace kestrovane::preview
