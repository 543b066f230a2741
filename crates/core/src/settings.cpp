// Settings record defaults, the settings folder, and reading and writing settings.toml.

#include "kestrovane/core/settings.hpp"

#include <pwd.h>
#include <unistd.h>

#include <spdlog/fmt/fmt.h>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <system_error>

#include <toml++/toml.h>

#include "float_text.hpp"
#include "kestrovane/core/atomic_file.hpp"
#include "kestrovane/core/log.hpp"
#include "kestrovane/core/utf8.hpp"
#include "toml_nesting.hpp"

namespace kestrovane::core {

namespace {

constexpr const char* kLogTarget = "kestrovane_core::settings";
// A save writes this name with ".tmp" appended, "settings.toml.tmp", and renames it.
constexpr const char* kFileName = "settings.toml";

// A settings file is a few kilobytes; anything this large is not one of ours and is not parsed.
constexpr std::uintmax_t kMaxFileSize = 16u * 1024u * 1024u;

// ---------------------------------------------------------------------------------------------
// Writing

// TOML basic string. Plain text goes in as it is; quotes, backslashes and control characters are
// escaped so the text reads back unchanged. Bytes that are not UTF-8 (only possible from outside
// text such as a window title) become U+FFFD: TOML files must be UTF-8, and one bad byte must not
// make the whole file unreadable.
std::string toml_string(std::string_view s) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "\"";
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            // Copy one UTF-8 sequence when it is valid, else one replacement character.
            std::size_t len = (c & 0xE0) == 0xC0   ? 2
                              : (c & 0xF0) == 0xE0 ? 3
                              : (c & 0xF8) == 0xF0 ? 4
                                                   : 1;
            // The length test comes first, so a sequence cut off at the end is not accepted. On
            // failure only one byte is replaced and the next is examined afresh: for E2 followed
            // by "A", E2 becomes the replacement character and "A" survives.
            if (len > 1 && i + len <= s.size() && utf8::valid(s.substr(i, len))) {
                out.append(s.substr(i, len));
                i += len;
            } else {
                out += "\xEF\xBF\xBD";
                ++i;
            }
            continue;
        }
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 0xF];
                } else {
                    out += static_cast<char>(c);
                }
        }
        ++i;
    }
    out += "\"";
    return out;
}

// Shortest decimal that reads back to the same f32, never in exponent form, ".0" for whole values.
std::string toml_float(float v) {
    // shortest_fixed_decimal needs a finite value, so these cases are written as the TOML
    // keywords, which read_f32 takes back as floating-point values.
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    return shortest_fixed_decimal(v);
}

// The items must already be encoded as TOML values, since nothing is escaped here. Two or more go
// on lines of their own, each with a trailing comma, which TOML allows in arrays.
std::string toml_array(const std::vector<std::string>& items) {
    if (items.empty()) return "[]";
    if (items.size() == 1) return "[" + items[0] + "]";
    std::string out = "[\n";
    for (const auto& item : items) out += "    " + item + ",\n";
    out += "]";
    return out;
}

// ---------------------------------------------------------------------------------------------
// Reading

// Thrown inside the reader for a value of the wrong kind; carries the node for its position.
struct ValueError {
    std::string message;
    toml::source_region where;
};

std::string describe(const toml::node& n) {
    switch (n.type()) {
        case toml::node_type::string:
            return "string " + toml_string(n.as_string()->get());
        case toml::node_type::integer:
            return fmt::format("integer `{}`", n.as_integer()->get());
        case toml::node_type::floating_point:
            return "floating point `" +
                   toml_float(static_cast<float>(n.as_floating_point()->get())) + "`";
        case toml::node_type::boolean:
            return n.as_boolean()->get() ? "boolean `true`" : "boolean `false`";
        case toml::node_type::array:
            return "sequence";
        case toml::node_type::table:
            return "map";
        // What remains in a parsed document are the date, time and date-time kinds, which share
        // one word.
        default:
            return "datetime";
    }
}

[[noreturn]] void invalid_type(const toml::node& n, std::string_view expected) {
    throw ValueError{"invalid type: " + describe(n) + ", expected " + std::string(expected),
                     n.source()};
}

bool read_bool(const toml::node& n) {
    if (const auto* b = n.as_boolean()) return b->get();
    invalid_type(n, "a boolean");
}

// TOML integers are signed 64-bit, so the range is checked before narrowing: 4294967295 passes,
// while 4294967296 and -1 throw instead of wrapping. A float such as 5.0 is refused as the wrong
// type.
std::uint32_t read_u32(const toml::node& n) {
    const auto* i = n.as_integer();
    if (i == nullptr) invalid_type(n, "u32");
    const std::int64_t v = i->get();
    if (v < 0 || v > std::numeric_limits<std::uint32_t>::max()) {
        throw ValueError{fmt::format("invalid value: integer `{}`, expected u32", v), n.source()};
    }
    return static_cast<std::uint32_t>(v);
}

std::uint8_t read_u8(const toml::node& n) {
    const auto* i = n.as_integer();
    if (i == nullptr) invalid_type(n, "u8");
    const std::int64_t v = i->get();
    if (v < 0 || v > 255) {
        throw ValueError{fmt::format("invalid value: integer `{}`, expected u8", v), n.source()};
    }
    return static_cast<std::uint8_t>(v);
}

float read_f32(const toml::node& n) {
    if (const auto* f = n.as_floating_point()) return static_cast<float>(f->get());
    // A whole number written without a point, such as "strength = 1", is accepted as well.
    if (const auto* i = n.as_integer()) return static_cast<float>(i->get());
    invalid_type(n, "f32");
}

std::string read_string(const toml::node& n, std::string_view expected = "a string") {
    if (const auto* s = n.as_string()) return s->get();
    invalid_type(n, expected);
}

// The parse function alone decides what is valid; the accepted names only fill the error message.
// The two must be kept in step, or the message will list the wrong choices.
template <class E, class Names>
E read_enum(const toml::node& n, const Names& accepted, auto&& parse) {
    // A unit variant may also be written as a table holding only that name with an empty table.
    std::string_view variant;
    if (const auto* s = n.as_string()) {
        variant = s->get();
    } else if (const auto* t = n.as_table()) {
        // The table form must have one key whose value is an empty table, as in { Blur = {} }; the
        // key is then the variant name.
        const auto* inner = t->size() == 1 ? t->begin()->second.as_table() : nullptr;
        if (inner == nullptr || !inner->empty()) {
            throw ValueError{"wanted exactly 1 element, more than 1 element", n.source()};
        }
        variant = t->begin()->first.str();
    } else {
        throw ValueError{"wanted string or table", n.source()};
    }
    if (auto v = parse(variant)) return *v;
    std::string list;
    for (std::size_t i = 0; i < std::size(accepted); ++i) {
        // The last name is joined with "or", the others with commas: three names read `Fast`,
        // `Accurate` or `Max`.
        if (i) list += i + 1 == std::size(accepted) ? " or " : ", ";
        list += "`" + std::string(accepted[i]) + "`";
    }
    throw ValueError{"unknown variant `" + std::string(variant) + "`, expected one of " + list,
                     n.source()};
}

// For enums that have a from_name. A new enumerator also has to be added to the list at the call,
// so that the error message mentions it.
template <class E>
E read_named(const toml::node& n, std::initializer_list<std::string_view> accepted) {
    return read_enum<E>(n, std::vector<std::string_view>(accepted),
                        [](std::string_view s) { return from_name<E>(s); });
}

// The returned reference points into the parsed document and is valid only while its root table
// lives.
const toml::array& read_array(const toml::node& n, std::string_view expected = "a sequence") {
    if (const auto* a = n.as_array()) return *a;
    invalid_type(n, expected);
}

// The list is taken as written: order and duplicates stay, and an empty array gives no labels, not
// the default ones. One unknown name rejects the whole document.
std::vector<Label> read_labels(const toml::node& n) {
    std::vector<Label> out;
    for (const auto& item : read_array(n)) {
        std::vector<std::string_view> names;
        for (Label l : kAllLabels) names.push_back(name(l));
        out.push_back(
            read_enum<Label>(item, names, [](std::string_view s) { return from_name<Label>(s); }));
    }
    return out;
}

std::array<std::uint8_t, 3> read_color(const toml::node& n) {
    const auto& a = read_array(n);
    if (a.size() < 3) {
        throw ValueError{fmt::format("invalid length {}, expected an array of length 3", a.size()),
                         n.source()};
    }
    // Elements past the third are ignored. Braced initialisers run from left to right, so the
    // first bad component is the one reported.
    return {read_u8(a[0]), read_u8(a[1]), read_u8(a[2])};
}

Hotkeys read_hotkeys(const toml::node& n) {
    Hotkeys h;
    // This order gives the positions in the array form their meaning: first blackout, then
    // protection, then dump.
    std::string* slots[] = {&h.blackout, &h.protection, &h.dump};
    if (const auto* t = n.as_table()) {
        // A key that is absent keeps the value a fresh Hotkeys has, so a partial table is fine.
        // The same holds for an array with fewer than three elements.
        if (const auto* v = t->get("blackout")) h.blackout = read_string(*v);
        if (const auto* v = t->get("protection")) h.protection = read_string(*v);
        if (const auto* v = t->get("dump")) h.dump = read_string(*v);
        return h;
    }
    if (const auto* a = n.as_array()) {
        for (std::size_t i = 0; i < a->size() && i < 3; ++i) *slots[i] = read_string((*a)[i]);
        return h;
    }
    invalid_type(n, "struct Hotkeys");
}

SourceId read_window(const toml::node& n) {
    constexpr const char* kExpected = "struct variant SourceId::Window with 3 elements";
    if (const auto* t = n.as_table()) {
        const auto* id = t->get("id");
        const auto* app = t->get("app");
        const auto* title = t->get("title");
        // Unlike the hotkeys, a window needs all three fields. They are checked before any is
        // dereferenced below, and the first one missing in this order is reported.
        for (auto [node, field] :
             {std::pair{id, "id"}, std::pair{app, "app"}, std::pair{title, "title"}}) {
            if (node == nullptr)
                throw ValueError{fmt::format("missing field `{}`", field), n.source()};
        }
        return SourceId::window(read_u32(*id), read_string(*app), read_string(*title));
    }
    if (const auto* a = n.as_array()) {
        if (a->size() < 3) {
            throw ValueError{fmt::format("invalid length {}, expected {}", a->size(), kExpected),
                             n.source()};
        }
        return SourceId::window(read_u32((*a)[0]), read_string((*a)[1]), read_string((*a)[2]));
    }
    invalid_type(n, kExpected);
}

// A source is either the bare string "TestPattern" or a table with a single key naming the
// variant, such as { Display = 2 }. The [source] and [source.Window] sections that to_toml writes
// parse to this same table form.
SourceId read_source(const toml::node& n) {
    auto unknown = [&n](std::string_view variant) {
        return ValueError{"unknown variant `" + std::string(variant) +
                              "`, expected one of `Display`, `Window`, `Camera`, `TestPattern`",
                          n.source()};
    };
    if (const auto* s = n.as_string()) {
        const std::string& v = s->get();
        if (v == "TestPattern") return SourceId::test_pattern();
        // These names are known but need data, so a bare string gets a different message from a
        // misspelt name.
        if (v == "Display" || v == "Window" || v == "Camera") {
            throw ValueError{"invalid type: unit variant, expected a variant with data",
                             n.source()};
        }
        throw unknown(v);
    }
    const auto* t = n.as_table();
    if (t == nullptr) throw ValueError{"wanted string or table", n.source()};
    if (t->size() != 1) {
        throw ValueError{t->empty() ? "wanted exactly 1 element, found 0 elements"
                                    : "wanted exactly 1 element, more than 1 element",
                         n.source()};
    }
    // Keep the iterator alive: it owns the key/value proxy the references point into.
    const auto entry = t->begin();
    const std::string_view variant = entry->first.str();
    const toml::node& value = entry->second;
    if (variant == "Display") return SourceId::display(read_u32(value));
    if (variant == "Camera") return SourceId::camera(read_string(value));
    if (variant == "Window") return read_window(value);
    if (variant == "TestPattern") {
        const auto* inner = value.as_table();
        // The test pattern carries no data, so its table form is accepted only with an empty table
        // as the value.
        if (inner != nullptr && inner->empty()) return SourceId::test_pattern();
        invalid_type(value, "unit variant");
    }
    throw unknown(variant);
}

// Starts from a fresh Settings and overwrites just the keys that are present, so a file lacking
// newer keys still loads. A known key with a bad value throws and discards everything read so far;
// from_toml turns that into an error with a position.
Settings read_settings(const toml::table& root) {
    Settings s;
    for (const auto& [key, value] : root) {
        const std::string_view k = key.str();
        if (k == "source")
            s.source = read_source(value);
        else if (k == "resolution")
            s.resolution = read_named<Resolution>(value, {"P720", "P1080", "P1440", "P2160"});
        else if (k == "frame_rate")
            s.frame_rate = read_named<FrameRate>(value, {"Fps30", "Fps60"});
        else if (k == "protection_enabled")
            s.protection_enabled = read_bool(value);
        else if (k == "nudity_guard")
            s.nudity_guard = read_bool(value);
        else if (k == "model")
            s.model = read_named<DetectorModel>(value, {"Fast", "Accurate", "Max"});
        else if (k == "threshold")
            s.threshold = read_f32(value);
        else if (k == "labels")
            s.labels = read_labels(value);
        else if (k == "scan_before_show")
            s.scan_before_show = read_bool(value);
        else if (k == "scene_guard")
            s.scene_guard = read_bool(value);
        else if (k == "hold_ms")
            s.hold_ms = read_u32(value);
        else if (k == "censor_area")
            s.censor_area = read_f32(value);
        else if (k == "style")
            s.style =
                read_named<CensorStyle>(value, {"Blur", "Pixelate", "Color", "Solid", "Image"});
        else if (k == "censor_color")
            s.censor_color = read_color(value);
        else if (k == "censor_image")
            s.censor_image = std::filesystem::path(read_string(value, "path string"));
        else if (k == "scope")
            s.scope = read_named<CensorScope>(value, {"Regions", "FullFrame"});
        else if (k == "strength")
            s.strength = read_f32(value);
        else if (k == "virtual_camera")
            s.virtual_camera = read_bool(value);
        else if (k == "stream_delay_ms")
            s.stream_delay_ms = read_u32(value);
        else if (k == "hotkeys")
            s.hotkeys = read_hotkeys(value);
        else if (k == "show_detections")
            s.show_detections = read_bool(value);
        else if (k == "show_preview")
            s.show_preview = read_bool(value);
        else if (k == "text_guard")
            s.text_guard = read_bool(value);
        else if (k == "text_terms") {
            std::vector<std::string> terms;
            for (const auto& item : read_array(value)) terms.push_back(read_string(item));
            // The list from the file replaces the previous one as a whole; nothing is merged.
            s.text_terms = std::move(terms);
        } else if (k == "text_system_names")
            s.text_system_names = read_bool(value);
        else if (k == "text_emails")
            s.text_emails = read_bool(value);
        else if (k == "text_phones")
            s.text_phones = read_bool(value);
        else if (k == "auto_update")
            s.auto_update = read_bool(value);
        else if (k == "discord_presence")
            s.discord_presence = read_bool(value);
        else if (k == "language") {
            // The names are spelled out for the error message only, while language_from_name
            // decides. A new language must be added both here and to the name array it searches.
            s.language = read_enum<Language>(
                value,
                std::vector<std::string_view>{
                    "Auto", "English", "German", "Spanish", "French", "PortugueseBr", "Turkish",
                    "Arabic", "Hindi", "Japanese", "ChineseSimplified", "ChineseTraditional"},
                [](std::string_view v) { return language_from_name(v); });
        } else if (k == "last_version")
            s.last_version = read_string(value);
        else if (k == "accepted_terms")
            s.accepted_terms = read_u32(value);
        // Any other key is not ours (or no longer ours) and is skipped with its value.
    }
    return s;
}

// "TOML parse error at line L, column C", the offending line with a caret, then the message.
std::string position_description(std::string_view text, const toml::source_position& pos,
                                 std::string_view message) {
    // Without a known position there is no line to quote, so the message stands alone.
    if (!pos) return std::string(message);
    std::string_view line_text;
    std::string_view rest = text;
    // Lines are counted from 1, as in the position. If the text ends before the wanted line, the
    // quoted line stays empty.
    for (toml::source_index l = 1; !rest.empty(); ++l) {
        const auto nl = rest.find('\n');
        if (l == pos.line) {
            line_text = rest.substr(0, nl);
            if (line_text.ends_with('\r')) line_text.remove_suffix(1);
            break;
        }
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
    }
    // Keep a hostile one-line file from making the warning itself huge.
    if (line_text.size() > 200) line_text = line_text.substr(0, 200);
    const std::string num = std::to_string(pos.line);
    const std::string gutter(num.size(), ' ');
    // Columns count from 1, so column 5 puts four spaces before the caret. The padding is capped
    // at the same 200 as the quoted line.
    const std::size_t col = pos.column > 0 ? pos.column - 1 : 0;
    return fmt::format("TOML parse error at line {}, column {}\n{} |\n{} | {}\n{} | {}^\n{}",
                       pos.line, pos.column, gutter, num, line_text, gutter,
                       std::string(std::min<std::size_t>(col, 200), ' '), message);
}

// Our own files reach depth five by the nesting scanner's count ([source.Window] holding `id`).
// A text nesting deeper is refused before the TOML reader builds it; the bound only has to stay
// far below the depth whose tree overflows the stack when it is destroyed (about 100,000).
constexpr std::size_t kMaxNestingDepth = 64;

toml::source_position position_of(std::string_view text, std::size_t offset) {
    toml::source_position pos{1, 1};
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++pos.line;
            pos.column = 1;
        } else {
            ++pos.column;
        }
    }
    return pos;
}

// ---------------------------------------------------------------------------------------------
// Folder and files

}  // namespace

// A non-empty HOME wins over the user database, which is asked only as a fallback. Nothing is
// returned when neither names a folder.
std::optional<std::string> home_folder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when the system states no limit, so a starting size is set here.
    if (size <= 0) size = 512;
    std::vector<char> buf(static_cast<std::size_t>(size));
    passwd pwd{};
    passwd* result = nullptr;
    // getpwuid_r also returns 0 when the user has no entry, and only the null result shows that.
    // The strings it finds lie inside buf, so the folder is copied out before buf goes away.
    if (::getpwuid_r(::getuid(), &pwd, buf.data(), buf.size(), &result) == 0 && result != nullptr &&
        result->pw_dir != nullptr && *result->pw_dir != '\0') {
        return std::string(result->pw_dir);
    }
    return std::nullopt;
}

std::vector<Label> default_labels() {
    std::vector<Label> out;
    // These are positions in kAllLabels, so reordering that array silently changes which labels
    // are on by default.
    for (std::size_t i : {2u, 3u, 4u, 6u, 14u}) out.push_back(kAllLabels[i]);
    return out;
}

// A relative XDG_CONFIG_HOME is ignored, as the base directory specification asks. With no home
// folder either, the result is relative to the working directory. The folder is only named here;
// save creates it.
std::filesystem::path Settings::dir() {
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
        return std::filesystem::path(xdg) / "Kestrovane";
    }
    if (auto home = home_folder()) return std::filesystem::path(*home) / ".config" / "Kestrovane";
    return std::filesystem::path(".") / "Kestrovane";
}

// Order matters: in TOML every key after a section header belongs to that section, so all
// top-level keys are written before [source] and [hotkeys]. A top-level line added below those
// headers would be read back as part of a section.
Result<std::string> to_toml(const Settings& s) {
    std::string out;
    // The value must already be valid TOML; this only adds the key and the line break.
    auto line = [&out](std::string_view key, const std::string& value) {
        out.append(key).append(" = ").append(value).append("\n");
    };
    auto flag = [](bool b) { return std::string(b ? "true" : "false"); };
    // Does no escaping, so it suits the fixed enum names only; free text goes through toml_string.
    auto quoted_name = [](std::string_view n) { return "\"" + std::string(n) + "\""; };

    // This source is a plain string, not a section, so it has to come before the first header. The
    // other kinds follow near the end.
    if (s.source && s.source->is<SourceId::TestPattern>()) line("source", "\"TestPattern\"");
    line("resolution", quoted_name(name(s.resolution)));
    line("frame_rate", quoted_name(name(s.frame_rate)));
    line("protection_enabled", flag(s.protection_enabled));
    line("nudity_guard", flag(s.nudity_guard));
    line("model", quoted_name(name(s.model)));
    line("threshold", toml_float(s.threshold));
    std::vector<std::string> labels;
    for (Label l : s.labels) labels.push_back(quoted_name(name(l)));
    line("labels", toml_array(labels));
    line("scan_before_show", flag(s.scan_before_show));
    line("scene_guard", flag(s.scene_guard));
    line("hold_ms", std::to_string(s.hold_ms));
    line("censor_area", toml_float(s.censor_area));
    line("style", quoted_name(name(s.style)));
    std::vector<std::string> color;
    for (auto c : s.censor_color) color.push_back(std::to_string(c));
    line("censor_color", toml_array(color));
    if (s.censor_image) {
        const std::string& path = s.censor_image->native();
        // A Linux path may hold any bytes. toml_string would swap bad ones for U+FFFD and so name
        // a different file, hence the whole conversion fails instead.
        if (!utf8::valid(path)) return fail("path contains invalid UTF-8 characters");
        line("censor_image", toml_string(path));
    }
    line("scope", quoted_name(name(s.scope)));
    line("strength", toml_float(s.strength));
    line("virtual_camera", flag(s.virtual_camera));
    line("stream_delay_ms", std::to_string(s.stream_delay_ms));
    line("show_detections", flag(s.show_detections));
    line("show_preview", flag(s.show_preview));
    line("text_guard", flag(s.text_guard));
    std::vector<std::string> terms;
    for (const auto& t : s.text_terms) terms.push_back(toml_string(t));
    line("text_terms", toml_array(terms));
    line("text_system_names", flag(s.text_system_names));
    line("text_emails", flag(s.text_emails));
    line("text_phones", flag(s.text_phones));
    line("auto_update", flag(s.auto_update));
    line("discord_presence", flag(s.discord_presence));
    line("language", quoted_name(name(s.language)));
    line("last_version", toml_string(s.last_version));
    line("accepted_terms", std::to_string(s.accepted_terms));

    // With no source set, no key is written at all. A test pattern matches none of these branches,
    // as it was written at the top.
    if (s.source) {
        if (const auto* d = s.source->get_if<SourceId::Display>()) {
            out += "\n[source]\n";
            line("Display", std::to_string(d->id));
        } else if (const auto* c = s.source->get_if<SourceId::Camera>()) {
            out += "\n[source]\n";
            line("Camera", toml_string(c->unique_id));
        } else if (const auto* w = s.source->get_if<SourceId::Window>()) {
            // The dotted header makes a source table whose only key is Window, the shape
            // read_source expects.
            out += "\n[source.Window]\n";
            line("id", std::to_string(w->id));
            line("app", toml_string(w->app));
            line("title", toml_string(w->title));
        }
    }
    out += "\n[hotkeys]\n";
    line("blackout", toml_string(s.hotkeys.blackout));
    line("protection", toml_string(s.hotkeys.protection));
    line("dump", toml_string(s.hotkeys.dump));
    return out;
}

// Works in three steps: the nesting check on the raw text, the TOML parse, then the conversion to
// Settings. A failure in any of them comes back as an error, so callers do not have to catch the
// reader's exceptions.
Result<Settings> from_toml(std::string_view text) {
    if (const auto at = toml_nesting::find_excess(text, kMaxNestingDepth)) {
        return fail(position_description(text, position_of(text, *at), "keys nested too deeply"));
    }
    toml::table root;
    try {
        root = toml::parse(text);
    } catch (const toml::parse_error& e) {
        return fail(position_description(text, e.source().begin, e.description()));
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    try {
        return read_settings(root);
    } catch (const ValueError& e) {
        // ValueError does not derive from std::exception, so it needs this handler of its own,
        // which also has the position to show.
        return fail(position_description(text, e.where.begin, e.message));
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

// Always returns usable settings: any problem with the file leads to the defaults. An oversized or
// unparsable file is logged, while one that is missing or cannot be read is passed over quietly.
// The file itself is left as it is.
Settings Settings::load() {
    const auto path = dir() / kFileName;
    std::error_code ec;
    // Besides a missing file this rules out folders and named pipes; opening a pipe could block
    // until a writer appears.
    if (!std::filesystem::is_regular_file(path, ec) || ec) return Settings::defaults();
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) return Settings::defaults();
    if (size > kMaxFileSize) {
        KV_WARN(kLogTarget,
                "settings.toml ungültig, nutze Standardwerte: file is {} bytes, larger than {}",
                size, kMaxFileSize);
        return Settings::defaults();
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) return Settings::defaults();
    // Read at most one byte past the limit, in case the file grew since its size was taken.
    std::string text(static_cast<std::size_t>(size) + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.bad()) return Settings::defaults();
    // A short read is normal because the buffer has a spare byte; it sets the stream's fail bit
    // but not its bad bit. The text is cut to the count that really arrived.
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxFileSize) {
        KV_WARN(kLogTarget,
                "settings.toml ungültig, nutze Standardwerte: file is larger than {} bytes",
                kMaxFileSize);
        return Settings::defaults();
    }
    if (!utf8::valid(text)) return Settings::defaults();

    auto parsed = from_toml(text);
    if (!parsed) {
        KV_WARN(kLogTarget, "settings.toml ungültig, nutze Standardwerte: {}",
                parsed.error().full_text());
        return Settings::defaults();
    }
    return std::move(*parsed);
}

// Creates the folder, builds the complete text and only then writes, so a failed conversion cannot
// damage the file already there.
Result<void> Settings::save() const {
    std::error_code ec;
    // A folder that already exists is not an error here, so every save can make this call.
    std::filesystem::create_directories(dir(), ec);
    if (ec) return fail(ec.message());

    const std::string text = KV_TRY(to_toml(*this));
    return write_file_atomically(dir() / kFileName, text);
}

}  // namespace kestrovane::core
