#pragma once

// The table the build generates from the asset files (embed_assets.cmake), in listing order.

#include <cstddef>
#include <string_view>

namespace kestrovane::assets::detail {

struct EmbeddedFile {
    std::string_view path;
    std::string_view bytes;
};

extern const EmbeddedFile kEmbeddedFiles[];
extern const std::size_t kEmbeddedFileCount;

}  // namespace kestrovane::assets::detail
