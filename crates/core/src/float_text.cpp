/*
 * Turns a finite float into plain decimal text by taking the shortest scientific digits and moving
 * the decimal point by the exponent.
 */
#include "float_text.hpp"

#include <charconv>
#include <string_view>

namespace kestrovane::core {

std::string shortest_fixed_decimal(float v) {
    // The fixed format of to_chars writes every integer digit of the exact value (123456792 for
    // 123456789.0f); the scientific one gives the shortest digits, which are placed here.
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    const std::string_view text(buf, static_cast<std::size_t>(r.ptr - buf));
    const auto e = text.find('e');
    std::string_view mantissa = text.substr(0, e);
    std::string_view exponent_text = text.substr(e + 1);
    // from_chars accepts a minus sign but no plus sign, so the plus of "e+08" has to go first.
    if (exponent_text.starts_with('+')) exponent_text.remove_prefix(1);
    int exponent = 0;
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

    std::string out;
    if (mantissa.starts_with('-')) {
        out += '-';
        mantissa.remove_prefix(1);
    }
    std::string digits;
    for (char c : mantissa) {
        if (c != '.') digits += c;
    }
    const auto count = static_cast<int>(digits.size());
    // A value below one gets its leading zeros here: 1e-06 has exponent -6, so five zeros come
    // before the digit 1.
    if (exponent < 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        // Whole numbers are filled up with zeros: 1.2345679e+08 has 8 digits and exponent 8, so
        // one zero is added, giving 123456790.0.
        out += digits;
    } else if (exponent + 1 >= count) {
        out += digits;
        out.append(static_cast<std::size_t>(exponent + 1 - count), '0');
        out += ".0";
    } else {
        // The point falls inside the digits: 1.25e+01 has digits 125 and point 2, which gives
        // 12.5.
        const auto point = static_cast<std::size_t>(exponent + 1);
        out += digits.substr(0, point);
        out += '.';
        out += digits.substr(point);
    }
    return out;
}

}  // namespace kestrovane::core
