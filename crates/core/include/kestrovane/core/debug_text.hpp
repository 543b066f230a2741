#pragma once

// Text in the form the logs and the insights report use for a value's debug print.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrovane::core {

// s in double quotes with quotes and backslashes escaped, the common control characters by
// name (\n, \r, \t, \0) and other control characters as \u{hex}.
[[nodiscard]] std::string debug_quoted(std::string_view s);

// A value as a small tree, so the single-line and the multi-line layout come from one
// description. Records, lists, tuples ("Some(x)", "Display(0)", or a nameless pair "(a, b)") and
// atoms whose text is already final.
struct DebugNode {
    enum class Kind { Atom, Record, Tuple, List } kind = Kind::Atom;
    std::string text;                                       // atom text, or record / tuple name
    std::vector<std::pair<std::string, DebugNode>> fields;  // Record
    std::vector<DebugNode> items;                           // Tuple, List

    static DebugNode atom(std::string text);
    static DebugNode record(std::string name);
    static DebugNode tuple(std::string name, std::vector<DebugNode> items);
    static DebugNode list(std::vector<DebugNode> items);

    // Adds a field to a record; returns the record for chaining.
    DebugNode& field(std::string name, DebugNode value);
};

// `None`, or `Some` around what `make` turns the value into.
template <class T, class F>
DebugNode debug_optional(const std::optional<T>& v, F&& make) {
    if (!v) return DebugNode::atom("None");
    return DebugNode::tuple("Some", {make(*v)});
}

// Multi-line when `pretty`: four blanks per level, every element on its own line followed by ",".
[[nodiscard]] std::string render_debug(const DebugNode& node, bool pretty);

}  // namespace kestrovane::core
