#pragma once
// What a picture from the virtual camera's source stream shows where the test pattern's magenta
// bar is: the tests that watch the camera as a streaming program would sort every picture so.

#include <kestrovane/camera_service/client.hpp>

#include <cstddef>
#include <cstdint>

#include "picture_probe.hpp"

namespace kestrovane::engine::testing {

enum class Seen : std::uint8_t {
    Black,    // all black: a blackout, or the delay building up, or the camera program's own
    Bar,      // the magenta bar shows somewhere down its middle
    Covered,  // dark where the bar is: the cover colour
    Other,    // neither, e.g. the pattern's white band lying over the bar's middle
};

inline Nv12View view_of(const camera_service::ImageBuffer& img) {
    return {img.plane(0),
            img.bytes_per_row(0),
            img.plane(1),
            img.bytes_per_row(1),
            static_cast<std::uint32_t>(img.width()),
            static_cast<std::uint32_t>(img.height())};
}

inline Seen classify(const camera_service::ImageBuffer& img) {
    const std::uint8_t* y = img.plane(0);
    const std::uint8_t* uv = img.plane(1);
    const std::size_t mid = img.bytes_per_row(0) * (img.plane_height(0) / 2) + img.width() / 2;
    if (y[0] < 2 && y[mid] < 2 && uv[0] == 128 && uv[1] == 128) return Seen::Black;
    const Nv12View v = view_of(img);
    for (float fy : {0.2f, kBarY, 0.5f})
        if (looks_magenta(v, kBarX, fy)) return Seen::Bar;
    // The cover colour is near black; the band is white.
    return luma_at(v, kBarX, kBarY) < 60 ? Seen::Covered : Seen::Other;
}

}  // namespace kestrovane::engine::testing
