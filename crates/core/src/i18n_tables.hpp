#pragma once
// Access to the translation tables compiled in from src/i18n/*.txt (generated source).

#include <cstddef>
#include <string_view>

namespace kestrovane::core::i18n::detail {

// es, fr, pt-BR, tr, ar, hi, ja, zh-CN, zh-TW: the order of the table languages.
inline constexpr std::size_t kTableCount = 9;

std::string_view embedded_table(std::size_t index);

}  // namespace kestrovane::core::i18n::detail
