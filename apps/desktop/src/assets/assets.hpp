#pragma once

// The icons and the product mark, compiled into the program. Each file is SVG text ending in one
// newline; the views read them through here, never from disk.

#include <optional>
#include <string_view>
#include <vector>

namespace kestrovane::assets {

class Assets {
public:
    // The file's bytes (constant data, never copied); nothing for an unknown path.
    static std::optional<std::string_view> load(std::string_view path);
    // Paths starting with `prefix`, in table order ("" lists all).
    static std::vector<std::string_view> list(std::string_view prefix);
};

}  // namespace kestrovane::assets
