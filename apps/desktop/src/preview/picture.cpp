#include "preview/picture.hpp"

namespace kestrovane::preview {

bool Picture::update(const media::PixelBuffer& frame, QSize device_size, qreal device_pixel_ratio) {
    if (device_size.isEmpty()) return false;
    if (image_.size() != device_size || image_.format() != QImage::Format_RGB32)
        image_ = QImage(device_size, QImage::Format_RGB32);
    if (image_.isNull()) return false;
    image_.setDevicePixelRatio(device_pixel_ratio);
    // bits() would copy a shared image; nothing else holds this one, so it does not.
    auto* dst = reinterpret_cast<std::uint32_t*>(image_.bits());
    const auto stride = static_cast<std::size_t>(image_.bytesPerLine()) / sizeof(std::uint32_t);
    return nv12_to_rgb_fit(frame, dst, stride, device_size.width(), device_size.height(), tables_);
}

}  // namespace kestrovane::preview
