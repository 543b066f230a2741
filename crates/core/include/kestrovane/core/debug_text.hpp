#pragma once

// Text in the form the logs and the insights report use for a value's debug print.

#include <string>
#include <string_view>

namespace kestrovane::core {

// s in double quotes with quotes and backslashes escaped, the common control characters by
// name (\n, \r, \t, \0) and other control characters as \u{hex}.
[[nodiscard]] std::string debug_quoted(std::string_view s);

}  // namespace kestrovane::core
