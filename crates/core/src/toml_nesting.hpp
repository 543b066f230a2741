#pragma once
// A pre-scan of a TOML text that bounds how deep the parsed tree could nest, before the TOML
// reader builds it: the reader follows dotted keys and table headers without limit, and a tree
// hundreds of thousands of levels deep overflows the stack when it is destroyed (also when the
// reader gives up on a later syntax error and drops what it built so far).

#include <cstddef>
#include <optional>
#include <string_view>

namespace kestrovane::core::toml_nesting {

// The byte offset of the first key part, bracket or brace at which the nesting depth exceeds
// max_depth, or none when the whole text stays within it.
//
// The depth counted is an upper bound of the parsed tree's depth: every key part of a key/value
// line counts one level, every part of a table header two (each part may name an array of tables,
// whose element is a level of its own), every open bracket or brace one more; header parts
// are the base of the key/value lines below the header. Strings of all four TOML forms and
// comments are skipped exactly, so dots, brackets and quotes in them count nothing, and a dot in
// a value (a decimal point, a time) is no key separator.
[[nodiscard]] std::optional<std::size_t> find_excess(std::string_view text, std::size_t max_depth);

}  // namespace kestrovane::core::toml_nesting
