#pragma once

// Path rules shared by the archive reader and the bundle listing.

#include <string_view>

namespace kestrovane::updater {

// Whether a link in a folder `depth` levels below the bundle folder (0: the bundle folder itself)
// stays inside the bundle when its target is followed lexically. An absolute target, or one that
// climbs above the bundle folder at any point, does not: a path that leaves and re-enters by name
// would point into whatever folder happens to be called that after the bundle is moved.
[[nodiscard]] inline bool link_stays_inside(std::size_t depth, std::string_view target) {
    if (target.empty() || target.front() == '/') return false;
    while (!target.empty()) {
        const std::size_t slash = target.find('/');
        const std::string_view part = target.substr(0, slash);
        target = slash == std::string_view::npos ? std::string_view{} : target.substr(slash + 1);
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (depth == 0) return false;
            --depth;
        } else {
            ++depth;
        }
    }
    return true;
}

}  // namespace kestrovane::updater
