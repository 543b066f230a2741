#pragma once

// The converted frame as the preview paints it: one RGB32 image kept across frames and
// reallocated only when the shown size changes.

#include <QImage>
#include <QSize>

#include "kestrovane/media/pixel_buffer.hpp"
#include "preview/convert.hpp"

namespace kestrovane::preview {

class Picture {
public:
    // Converts `frame` into the image at `device_size` device pixels (shown at
    // `device_pixel_ratio`). False when the frame cannot be shown; the image is then undefined.
    bool update(const media::PixelBuffer& frame, QSize device_size, qreal device_pixel_ratio);
    [[nodiscard]] const QImage& image() const { return image_; }

private:
    QImage image_;
    ConvertTables tables_;
};

}  // namespace kestrovane::preview
