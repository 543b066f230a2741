/*
 * Loads the censor picture already fitted to its square and draws it centred on the colour.
 * show_image keeps the path and time of the last load beside the picture, and paintEvent works
 * from that held picture without touching the file.
 */
#include "view/panels/settings_thumbnail.hpp"

#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <system_error>

#include "view/panels/settings_look.hpp"

namespace kestrovane::view::panels {

namespace {

constexpr int kBox = 56;
constexpr int kPicture = 44;

QImage load_fitted(const std::filesystem::path& path) {
    QImageReader reader(qstring(path.native()));
    reader.setAutoTransform(true);
    const QSize full = reader.size();
    // Decoders that can scale while reading (JPEG) then skip most of a large picture's pixels.
    if (full.isValid() && !full.isEmpty())
        reader.setScaledSize(full.scaled(kPicture, kPicture, Qt::KeepAspectRatio));
    QImage image = reader.read();
    if (image.isNull()) return {};
    // After a scaled read one side already measures 44 (400 × 200 gives 44 × 22), also when the
    // orientation swaps the sides, so the second scaling is left out.
    if (image.width() != kPicture && image.height() != kPicture)
        image = image.scaled(kPicture, kPicture, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

}  // namespace

CensorThumbnail::CensorThumbnail(QWidget* parent) : QWidget(parent) {
    setObjectName("image-thumb");
    setFixedSize(kBox, kBox);
}

void CensorThumbnail::show_image(const std::optional<std::filesystem::path>& image,
                                 std::array<std::uint8_t, 3> colour) {
    const QColor fill(colour[0], colour[1], colour[2]);
    bool changed = fill != colour_;
    colour_ = fill;

    std::error_code error;
    // A missing file doesn't throw here: the time comes back as the minimum value, so the file is
    // read again once it appears with a real time.
    const auto time =
        image ? std::filesystem::last_write_time(*image, error) : std::filesystem::file_time_type{};
    if (image != loaded_path_ || time != loaded_time_) {
        loaded_path_ = image;
        loaded_time_ = time;
        picture_ = image ? load_fitted(*image) : QImage();
        changed = true;
    }
    if (changed) update();
}

void CensorThumbnail::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath box;
    box.addRoundedRect(QRectF(rect()), 8, 8);
    painter.setClipPath(box);
    painter.fillRect(rect(), colour_);
    if (!picture_.isNull()) {
        // Centres the picture: 44 × 22 in the 56 px box starts at (6, 17).
        const QPoint at((width() - picture_.width()) / 2, (height() - picture_.height()) / 2);
        painter.drawImage(at, picture_);
    }
}

}  // namespace kestrovane::view::panels
