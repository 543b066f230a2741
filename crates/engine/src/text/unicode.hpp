#pragma once

// The few Unicode rules the text check's term lists need: names and words are compared without
// regard to case, and a name counts by its visible characters.

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrovane::engine::text::unicode {

// Unicode default lower-case mapping of valid UTF-8 (no language-specific rules).
[[nodiscard]] std::string lower(std::string_view utf8);

// Characters of valid UTF-8 that are not Unicode white space.
[[nodiscard]] std::size_t visible_chars(std::string_view utf8);

// Bytes as UTF-8, every invalid sequence replaced by U+FFFD.
[[nodiscard]] std::string decode_lossy(std::string_view bytes);

}  // namespace kestrovane::engine::text::unicode
