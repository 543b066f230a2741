/*
 * Builds a tree of debug nodes and renders it as text, either on one line or indented by four
 * spaces per level. Callers assemble the tree with the factory functions and chain fields onto a
 * record; a recursive renderer then appends everything to one string. Atom text goes out
 * untouched, so string values have to be quoted and escaped before they become atoms.
 */
#include "kestrovane/core/debug_text.hpp"

namespace kestrovane::core {
namespace {

void append_code_point_escape(std::string& out, unsigned code) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += "\\u{";
    if (code >= 0x10) out += kHex[(code >> 4) & 0xF];
    out += kHex[code & 0xF];
    out += "}";
}

// Appends no padding before its own first line, because the caller has already written the
// indentation or the field name there. Only inner lines and the closing bracket are padded here. A
// record x: 1 named P gives "P { x: 1 }" in compact form; the pretty form puts each field on its
// own line with a trailing comma.
void render(const DebugNode& n, bool pretty, int indent, std::string& out) {
    const std::string pad(static_cast<std::size_t>(indent) * 4, ' ');
    const std::string inner_pad(static_cast<std::size_t>(indent + 1) * 4, ' ');
    switch (n.kind) {
        case DebugNode::Kind::Atom:
            out += n.text;
            return;
        case DebugNode::Kind::Record:
            out += n.text;
            // A record without fields is just its name, with no braces, while an empty tuple or
            // list keeps its brackets.
            if (n.fields.empty()) return;
            if (pretty) {
                out += " {\n";
                for (const auto& [name, value] : n.fields) {
                    out += inner_pad + name + ": ";
                    render(value, pretty, indent + 1, out);
                    out += ",\n";
                }
                out += pad + "}";
            } else {
                out += " { ";
                for (std::size_t i = 0; i < n.fields.size(); ++i) {
                    if (i) out += ", ";
                    out += n.fields[i].first + ": ";
                    render(n.fields[i].second, pretty, indent, out);
                }
                out += " }";
            }
            return;
        case DebugNode::Kind::Tuple:
        case DebugNode::Kind::List: {
            const bool is_list = n.kind == DebugNode::Kind::List;
            out += is_list ? "[" : n.text + "(";
            const char* close = is_list ? "]" : ")";
            if (n.items.empty()) {
                out += close;
                return;
            }
            if (pretty) {
                out += "\n";
                for (const auto& item : n.items) {
                    out += inner_pad;
                    render(item, pretty, indent + 1, out);
                    out += ",\n";
                }
                out += pad + close;
            } else {
                for (std::size_t i = 0; i < n.items.size(); ++i) {
                    if (i) out += ", ";
                    render(n.items[i], pretty, indent, out);
                }
                out += close;
            }
            return;
        }
    }
}

}  // namespace

DebugNode DebugNode::atom(std::string text) { return {Kind::Atom, std::move(text), {}, {}}; }

DebugNode DebugNode::record(std::string name) { return {Kind::Record, std::move(name), {}, {}}; }

DebugNode DebugNode::tuple(std::string name, std::vector<DebugNode> items) {
    return {Kind::Tuple, std::move(name), {}, std::move(items)};
}

DebugNode DebugNode::list(std::vector<DebugNode> items) {
    return {Kind::List, {}, {}, std::move(items)};
}

// Fields keep the order of the calls, and a repeated name is kept twice. The returned reference
// allows chaining; on a temporary node it is valid only until the end of the full expression, so
// the result must be copied or moved out.
DebugNode& DebugNode::field(std::string name, DebugNode value) {
    fields.emplace_back(std::move(name), std::move(value));
    return *this;
}

std::string render_debug(const DebugNode& node, bool pretty) {
    std::string out;
    render(node, pretty, 0, out);
    return out;
}

std::string debug_quoted(std::string_view s) {
    std::string out = "\"";
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    append_code_point_escape(out, c);
                } else if (c == 0xC2 && i + 1 < s.size() &&
                           static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
                           static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
                    // The C1 control characters U+0080 to U+009F, two bytes in UTF-8.
                    append_code_point_escape(out, static_cast<unsigned char>(s[++i]));
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += "\"";
    return out;
}

}  // namespace kestrovane::core
