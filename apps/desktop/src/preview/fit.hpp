#pragma once

// The frame box: the largest box of the output's aspect ratio inside the preview area.

#include <algorithm>

namespace kestrovane::preview {

struct BoxSize {
    double width = 1.0;
    double height = 1.0;
    bool operator==(const BoxSize&) const = default;
};

// `aspect` is width / height of the output. Each side is at least 1 logical pixel, so an area
// that has not been laid out yet (zero size) still gives a box to draw.
constexpr BoxSize fit_box(double area_width, double area_height, double aspect) {
    BoxSize box;
    if (area_width / std::max(area_height, 1.0) > aspect) {
        box = {area_height * aspect, area_height};
    } else {
        box = {area_width, area_width / aspect};
    }
    return {std::max(box.width, 1.0), std::max(box.height, 1.0)};
}

}  // namespace kestrovane::preview
