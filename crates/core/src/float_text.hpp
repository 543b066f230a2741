#pragma once
// The one conversion of a 32-bit float to decimal text shared by the settings file and the debug
// text.

#include <string>

namespace kestrovane::core {

// A finite float as the shortest decimal that reads back to the same value, written without an
// exponent, with at least one digit after the point: 0.3, 3.0, 0.000001, 123456790.0.
[[nodiscard]] std::string shortest_fixed_decimal(float v);

}  // namespace kestrovane::core
