#pragma once

// The frame box's soft drop shadows, rendered once per box size (a blur per frame would cost
// more than the whole picture).

#include <QColor>
#include <QImage>
#include <QSize>

namespace kestrovane::preview {

// Room around the box the shadows may reach into, in logical pixels.
inline constexpr int kShadowPad = 32;

// An image of (box + 2·kShadowPad) logical pixels at `device_pixel_ratio` holding the two shadows
// of a box with corner radius `radius` placed at (kShadowPad, kShadowPad), in `tint` (its alpha
// is each shadow's opacity).
QImage render_shadow(QSize box, qreal radius, qreal device_pixel_ratio, const QColor& tint);

}  // namespace kestrovane::preview
