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

using Node = DebugNode;

Node atom(std::string text) { return DebugNode::atom(std::move(text)); }
Node tuple(std::string name, Node inner) {
    return DebugNode::tuple(std::move(name), {std::move(inner)});
}
Node list(std::vector<Node> items) { return DebugNode::list(std::move(items)); }

// Tries the alternatives one after another and returns from the first that matches. TestPattern
// has no test of its own: it is what remains, so an alternative added to SourceId without a branch
// here would be printed as TestPattern.
Node node(const SourceId& v) {
    if (const auto* d = v.get_if<SourceId::Display>())
        return tuple("Display", atom(std::to_string(d->id)));
    if (const auto* c = v.get_if<SourceId::Camera>())
        return tuple("Camera", atom(debug_quoted(c->unique_id)));
    if (const auto* w = v.get_if<SourceId::Window>()) {
        Node n = DebugNode::record("Window");
        n.fields.emplace_back("id", atom(std::to_string(w->id)));
        n.fields.emplace_back("app", atom(debug_quoted(w->app)));
        n.fields.emplace_back("title", atom(debug_quoted(w->title)));
        return n;
    }
    return atom("TestPattern");
}

Node node(const Hotkeys& h) {
    Node n = DebugNode::record("Hotkeys");
    n.fields.emplace_back("blackout", atom(debug_quoted(h.blackout)));
    n.fields.emplace_back("protection", atom(debug_quoted(h.protection)));
    n.fields.emplace_back("dump", atom(debug_quoted(h.dump)));
    return n;
}

// Takes the builder for the contained value from the caller, so one helper serves the source as
// well as the image path.
template <class T, class F>
Node optional_node(const std::optional<T>& v, F&& make) {
    return debug_optional(v, std::forward<F>(make));
}

// Fields come out in the order of the add calls, under the literal names given here. Renaming a
// member therefore leaves the text unchanged, and a new member stays out of it until it gets its
// own add call.
Node node(const Settings& s) {
    Node n = DebugNode::record("Settings");
    // Holds n by reference, so each call appends to the record that is returned at the end. The
    // parameter hides the name() functions inside this lambda only; the calls below still reach
    // them.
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
    // The labels keep the iteration order of the container, and an empty container still yields
    // the field, with a list that has no items.
    std::vector<Node> labels;
    for (Label l : s.labels) labels.push_back(atom(std::string(name(l))));
    add("labels", list(std::move(labels)));
    add("scan_before_show", flag(s.scan_before_show));
    add("scene_guard", flag(s.scene_guard));
    add("hold_ms", atom(std::to_string(s.hold_ms)));
    add("censor_area", atom(debug_float(s.censor_area)));
    add("style", atom(std::string(name(s.style))));
    std::vector<Node> color;
    // std::to_string writes each component as a decimal number, even if its type is a
    // character-sized integer.
    for (auto c : s.censor_color) color.push_back(atom(std::to_string(c)));
    add("censor_color", list(std::move(color)));
    // native() yields the path in the platform's own string type, with its separators as stored.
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

std::string render(const Node& n, bool pretty) { return render_debug(n, pretty); }

}  // namespace

// Picks the notation by magnitude: exponent form below 1e-4 and from 1e16 upwards, plain decimals
// in between. Zero is excluded from the exponent branch by its own test and goes to the plain
// form, as does 1e-4 itself.
std::string debug_float(float v) {
    if (std::isnan(v)) return "NaN";
    // Infinity has to leave here, because it would pass the 1e16 test below and its text has no
    // exponent to split off.
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    const float mag = std::fabs(v);
    // The shortest scientific form of a float needs at most 15 characters, such as a sign, nine
    // digits, a point and e-38, so to_chars cannot run out of room.
    char buf[64];
    if (mag != 0.0f && (mag < 1e-4f || mag >= 1e16f)) {
        // Shortest digits in exponent form, then the exponent without sign padding: 1e-05 -> 1e-5.
        const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
        std::string s(buf, r.ptr);
        const auto e = s.find('e');
        std::string mant = s.substr(0, e);
        std::string exp = s.substr(e + 1);
        bool negative = false;
        // to_chars always writes a sign and at least two exponent digits. Only a minus is
        // remembered, so 2.5e+20 becomes 2.5e20.
        if (!exp.empty() && (exp[0] == '+' || exp[0] == '-')) {
            negative = exp[0] == '-';
            exp.erase(0, 1);
        }
        // Strips leading zeros but keeps the last digit whatever it is. For 1.5e-07 the exponent
        // text is 07, the first nonzero digit is at index 1, and the result is 1.5e-7.
        exp.erase(0, std::min(exp.find_first_not_of('0'), exp.size() - 1));
        return mant + "e" + (negative ? "-" : "") + exp;
    }
    return shortest_fixed_decimal(v);
}

std::string debug_text(const Settings& v, bool pretty) { return render(node(v), pretty); }
std::string debug_text(const Hotkeys& v, bool pretty) { return render(node(v), pretty); }
std::string debug_text(const SourceId& v, bool pretty) { return render(node(v), pretty); }
// Builds the same node as the source field of the settings record, so both print a source alike.
std::string debug_text(const std::optional<SourceId>& v, bool pretty) {
    return render(optional_node(v, [](const SourceId& id) { return node(id); }), pretty);
}

}  // namespace kestrovane::core
