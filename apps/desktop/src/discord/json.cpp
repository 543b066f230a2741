/*
 * Writes the handshake and activity messages as compact JSON and checks that incoming text is
 * well-formed. The writers put each text value through json_string, so a quote or backslash inside
 * a value cannot break the surrounding object. valid_json first checks the encoding and then runs
 * JsonChecker, a recursive descent over the text that builds no values and answers only yes or no.
 */
#include "discord/json.hpp"

#include <spdlog/fmt/fmt.h>

#include <array>
#include <random>

#include "kestrovane/core/utf8.hpp"

namespace kestrovane::discord {

// Escapes what JSON forbids inside a string: the quote, the backslash and control characters below
// 0x20. The reserved size fits text without escapes; otherwise the string grows.
std::string json_string(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (const char c : text) {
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
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20)
                    out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
                else
                    out.push_back(c);
        }
    }
    out.push_back('"');
    return out;
}

std::string handshake_payload(std::string_view client_id) {
    // Doubled braces are literal braces to fmt. The id gets its quotes from json_string, so the
    // template has none around it.
    return fmt::format(R"({{"v":1,"client_id":{}}})", json_string(client_id));
}

std::string activity_payload(const PresenceMessage& presence, const ActivityContext& context,
                             std::string_view nonce) {
    // Stays the bare word null when there is no presence; it is inserted below as JSON, not as a
    // quoted string.
    std::string activity = "null";
    if (presence) {
        activity = fmt::format(R"({{"state":{},"details":{},"timestamps":{{"start":{}}},)"
                               R"("assets":{{"large_image":"logo","large_text":"Kestrovane"}},)"
                               R"("buttons":[{{"label":{},"url":{}}}]}})",
                               json_string(presence->state), json_string(presence->details),
                               context.start_ms, json_string(presence->button),
                               json_string(context.site_url));
    }
    return fmt::format(R"({{"cmd":"SET_ACTIVITY","args":{{"pid":{},"activity":{}}},"nonce":{}}})",
                       context.pid, activity, json_string(nonce));
}

// Fills 16 bytes from four 32-bit words, stamps the version and variant bits, and prints them as
// hex.
std::string new_nonce() {
    // random_device reads the kernel's generator: nonces of two program runs never repeat.
    thread_local std::random_device device;
    std::array<unsigned char, 16> bytes{};
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        const auto word = device();
        for (std::size_t k = 0; k < 4; ++k)
            bytes[i + k] = static_cast<unsigned char>(word >> (8 * k));
    }
    // Only the upper four bits are replaced: 0xAB becomes 0x4B, so the third group of the text
    // starts with 4.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
    // Keeps six random bits under the fixed top bits 10: 0xFF becomes 0xBF.
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Hyphens before these bytes give groups of 8, 4, 4, 4 and 12 digits: 32 digits and 4
        // hyphens fill the 36 reserved characters.
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out += fmt::format("{:02x}", bytes[i]);
    }
    return out;
}

namespace {

constexpr int kMaxDepth = 64;

// A single cursor, pos_, moves forward over the text. Each rule starts at the cursor and on
// success leaves it just behind what it accepted; after a failure the position has no meaning. The
// viewed text must outlive the checker.
class JsonChecker {
public:
    explicit JsonChecker(std::string_view text) : text_(text) {}

    bool document() {
        skip_space();
        if (!value(0)) return false;
        skip_space();
        // Anything left over makes the text invalid, so "1 2" fails although "1" alone passes.
        return pos_ == text_.size();
    }

private:
    [[nodiscard]] bool at_end() const { return pos_ >= text_.size(); }
    // The zero at the end matches no JSON token, so the rules can compare characters without a
    // separate end check.
    [[nodiscard]] char peek() const { return at_end() ? '\0' : text_[pos_]; }

    void skip_space() {
        while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r'))
            ++pos_;
    }

    // Looks at the word only: for "trues" it accepts "true", and the caller then stumbles over the
    // "s".
    bool literal(std::string_view word) {
        if (text_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }

    bool value(int depth) {
        // document starts at 0 and each container adds one. 64 nested arrays pass when the
        // innermost is empty; an element inside that one would be at depth 64 and is refused.
        if (depth >= kMaxDepth) return false;
        switch (peek()) {
            case '{':
                return object(depth + 1);
            case '[':
                return array(depth + 1);
            case '"':
                return string();
            case 't':
                return literal("true");
            case 'f':
                return literal("false");
            case 'n':
                return literal("null");
            default:
                return number();
        }
    }

    // Entered with the cursor on the opening brace. The empty object is handled before the loop,
    // so after a comma a key must follow and {"a":1,} is refused.
    bool object(int depth) {
        ++pos_;
        skip_space();
        if (peek() == '}') {
            ++pos_;
            return true;
        }
        while (true) {
            skip_space();
            if (peek() != '"' || !string()) return false;
            skip_space();
            if (peek() != ':') return false;
            ++pos_;
            skip_space();
            if (!value(depth)) return false;
            skip_space();
            if (peek() == ',') {
                ++pos_;
                continue;
            }
            if (peek() != '}') return false;
            ++pos_;
            return true;
        }
    }

    // Follows the same plan as object: [] is accepted before the loop, while in [1,] the bracket
    // after the comma is no value.
    bool array(int depth) {
        ++pos_;
        skip_space();
        if (peek() == ']') {
            ++pos_;
            return true;
        }
        while (true) {
            skip_space();
            if (!value(depth)) return false;
            skip_space();
            if (peek() == ',') {
                ++pos_;
                continue;
            }
            if (peek() != ']') return false;
            ++pos_;
            return true;
        }
    }

    static bool hex(char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    }

    bool string() {
        ++pos_;
        while (!at_end()) {
            const char c = text_[pos_++];
            if (c == '"') return true;
            // Raw control characters must be escaped. The cast again keeps UTF-8 bytes from
            // looking negative.
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c != '\\') continue;
            if (at_end()) return false;
            const char e = text_[pos_++];
            if (e == 'u') {
                for (int i = 0; i < 4; ++i)
                    if (at_end() || !hex(text_[pos_++])) return false;
            } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
                return false;
            }
        }
        return false;
    }

    bool digits() {
        const std::size_t start = pos_;
        while (!at_end() && peek() >= '0' && peek() <= '9') ++pos_;
        return pos_ > start;
    }

    // Also the end point for characters that start no value, which fail in digits. A leading zero
    // stands alone: "01" stops after the 0, and the leftover 1 is refused by the caller. "1." and
    // "1e" fail because digits wants at least one.
    bool number() {
        if (peek() == '-') ++pos_;
        if (peek() == '0')
            ++pos_;
        else if (!digits())
            return false;
        if (peek() == '.') {
            ++pos_;
            if (!digits()) return false;
        }
        if (peek() == 'e' || peek() == 'E') {
            ++pos_;
            if (peek() == '+' || peek() == '-') ++pos_;
            if (!digits()) return false;
        }
        return true;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace

bool valid_json(std::string_view text) {
    // The encoding check is needed because JsonChecker lets bytes from 0x80 up pass inside strings
    // unexamined.
    return core::utf8::valid(text) && JsonChecker(text).document();
}

}  // namespace kestrovane::discord
