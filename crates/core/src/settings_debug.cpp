// Debug text of the settings record and its parts, in the single-line and the multi-line layout.

#include <charconv>
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "float_text.hpp"
#include "kestrovane/core/debug_text.hpp"
#include "kestrovane/core/settings.hpp"

namespace kestrovane::core {

namespace {

// A value as a small tree so both layouts come from one description.
struct Node {
    enum class Kind { Atom, Struct, Tuple, List } kind = Kind::Atom;
    std::string text;                                  // atom text, or struct / tuple name
    std::vector<std::pair<std::string, Node>> fields;  // Struct
    std::vector<Node> items;                           // Tuple, List
};

Node atom(std::string text) { return {Node::Kind::Atom, std::move(text), {}, {}}; }
Node tuple(std::string name, Node inner) {
    Node n{Node::Kind::Tuple, std::move(name), {}, {}};
    n.items.push_back(std::move(inner));
    return n;
}
Node list(std::vector<Node> items) { return {Node::Kind::List, {}, {}, std::move(items)}; }

void render(const Node& n, bool pretty, int indent, std::string& out) {
    const std::string pad(static_cast<std::size_t>(indent) * 4, ' ');
    const std::string inner_pad(static_cast<std::size_t>(indent + 1) * 4, ' ');
    switch (n.kind) {
        case Node::Kind::Atom:
            out += n.text;
            return;
        case Node::Kind::Struct:
            out += n.text;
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
        case Node::Kind::Tuple:
        case Node::Kind::List: {
            const bool is_list = n.kind == Node::Kind::List;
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

Node node(const SourceId& v) {
    if (const auto* d = v.get_if<SourceId::Display>())
        return tuple("Display", atom(std::to_string(d->id)));
    if (const auto* c = v.get_if<SourceId::Camera>())
        return tuple("Camera", atom(debug_quoted(c->unique_id)));
    if (const auto* w = v.get_if<SourceId::Window>()) {
        Node n{Node::Kind::Struct, "Window", {}, {}};
        n.fields.emplace_back("id", atom(std::to_string(w->id)));
        n.fields.emplace_back("app", atom(debug_quoted(w->app)));
        n.fields.emplace_back("title", atom(debug_quoted(w->title)));
        return n;
    }
    return atom("TestPattern");
}

Node node(const Hotkeys& h) {
    Node n{Node::Kind::Struct, "Hotkeys", {}, {}};
    n.fields.emplace_back("blackout", atom(debug_quoted(h.blackout)));
    n.fields.emplace_back("protection", atom(debug_quoted(h.protection)));
    n.fields.emplace_back("dump", atom(debug_quoted(h.dump)));
    return n;
}

template <class T, class F>
Node optional_node(const std::optional<T>& v, F&& make) {
    return v ? tuple("Some", make(*v)) : atom("None");
}

Node node(const Settings& s) {
    Node n{Node::Kind::Struct, "Settings", {}, {}};
    auto add = [&n](const char* name, Node value) {
        n.fields.emplace_back(name, std::move(value));
    };
    auto flag = [](bool b) { return atom(b ? "true" : "false"); };
    add("source", optional_node(s.source, [](const SourceId& id) { return node(id); }));
    add("resolution", atom(std::string(name(s.resolution))));
    add("frame_rate", atom(std::string(name(s.frame_rate))));
    add("protection_enabled", flag(s.protection_enabled));
    add("nudity_guard", flag(s.nudity_guard));
    add("model", atom(std::string(name(s.model))));
    add("threshold", atom(debug_float(s.threshold)));
    std::vector<Node> labels;
    for (Label l : s.labels) labels.push_back(atom(std::string(name(l))));
    add("labels", list(std::move(labels)));
    add("scan_before_show", flag(s.scan_before_show));
    add("scene_guard", flag(s.scene_guard));
    add("hold_ms", atom(std::to_string(s.hold_ms)));
    add("censor_area", atom(debug_float(s.censor_area)));
    add("style", atom(std::string(name(s.style))));
    std::vector<Node> color;
    for (auto c : s.censor_color) color.push_back(atom(std::to_string(c)));
    add("censor_color", list(std::move(color)));
    add("censor_image", optional_node(s.censor_image, [](const std::filesystem::path& p) {
            return atom(debug_quoted(p.native()));
        }));
    add("scope", atom(std::string(name(s.scope))));
    add("strength", atom(debug_float(s.strength)));
    add("virtual_camera", flag(s.virtual_camera));
    add("stream_delay_ms", atom(std::to_string(s.stream_delay_ms)));
    add("hotkeys", node(s.hotkeys));
    add("show_detections", flag(s.show_detections));
    add("show_preview", flag(s.show_preview));
    add("text_guard", flag(s.text_guard));
    std::vector<Node> terms;
    for (const auto& t : s.text_terms) terms.push_back(atom(debug_quoted(t)));
    add("text_terms", list(std::move(terms)));
    add("text_system_names", flag(s.text_system_names));
    add("text_emails", flag(s.text_emails));
    add("text_phones", flag(s.text_phones));
    add("auto_update", flag(s.auto_update));
    add("discord_presence", flag(s.discord_presence));
    add("language", atom(std::string(name(s.language))));
    add("last_version", atom(debug_quoted(s.last_version)));
    add("accepted_terms", atom(std::to_string(s.accepted_terms)));
    return n;
}

std::string render(const Node& n, bool pretty) {
    std::string out;
    render(n, pretty, 0, out);
    return out;
}

}  // namespace

std::string debug_float(float v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    const float mag = std::fabs(v);
    char buf[64];
    if (mag != 0.0f && (mag < 1e-4f || mag >= 1e16f)) {
        // Shortest digits in exponent form, then the exponent without sign padding: 1e-05 -> 1e-5.
        const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
        std::string s(buf, r.ptr);
        const auto e = s.find('e');
        std::string mant = s.substr(0, e);
        std::string exp = s.substr(e + 1);
        bool negative = false;
        if (!exp.empty() && (exp[0] == '+' || exp[0] == '-')) {
            negative = exp[0] == '-';
            exp.erase(0, 1);
        }
        exp.erase(0, std::min(exp.find_first_not_of('0'), exp.size() - 1));
        return mant + "e" + (negative ? "-" : "") + exp;
    }
    return shortest_fixed_decimal(v);
}

std::string debug_text(const Settings& v, bool pretty) { return render(node(v), pretty); }
std::string debug_text(const Hotkeys& v, bool pretty) { return render(node(v), pretty); }
std::string debug_text(const SourceId& v, bool pretty) { return render(node(v), pretty); }
std::string debug_text(const std::optional<SourceId>& v, bool pretty) {
    return render(optional_node(v, [](const SourceId& id) { return node(id); }), pretty);
}

}  // namespace kestrovane::core
