#include "assets/assets.hpp"

namespace kestrovane::assets {

std::optional<std::string_view> Assets::load(std::string_view) { return std::nullopt; }

std::vector<std::string_view> Assets::list(std::string_view) { return {}; }

}  // namespace kestrovane::assets
