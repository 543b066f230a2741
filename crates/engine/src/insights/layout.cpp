/*
 * Formats floats and pads text for the insights report; padding adds only spaces and never cuts.
 */
#include "layout.hpp"

#include <charconv>
#include <cmath>

namespace kestrovane::engine::insights {

std::string fixed(float v, int decimals) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    // A float is at most 39 digits before the point.
    char buf[64];
    // Sign, 39 digits and the point take 41 of the 64 bytes, which leaves room for 23 decimals;
    // the report asks for at most 2.
    const auto r = std::to_chars(buf, buf + sizeof buf, static_cast<double>(v),
                                 std::chars_format::fixed, decimals);
    return std::string(buf, r.ptr);
}

std::string right(std::string_view text, std::size_t width) {
    std::string out;
    if (text.size() < width) out.assign(width - text.size(), ' ');
    out += text;
    return out;
}

std::string left_chars(std::string_view text, std::size_t width) {
    std::size_t chars = 0;
    for (const char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++chars;
    std::string out(text);
    if (chars < width) out.append(width - chars, ' ');
    return out;
}

}  // namespace kestrovane::engine::insights
