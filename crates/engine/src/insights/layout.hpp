#pragma once

// Number and column formatting of the insights report.

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrovane::engine::insights {

// v in fixed-point with `decimals` digits, correctly rounded from the float's exact value.
std::string fixed(float v, int decimals);

// Right-aligned in `width` bytes (the report's numbers and column names are ASCII); longer text
// stays whole.
std::string right(std::string_view text, std::size_t width);

// Left-aligned in `width` characters (UTF-8 code points, so "Lücke" counts 5); longer text stays
// whole.
std::string left_chars(std::string_view text, std::size_t width);

}  // namespace kestrovane::engine::insights
