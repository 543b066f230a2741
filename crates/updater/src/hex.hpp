#pragma once

// Bytes as hex text and back: digests, key ids and signatures are written in lower-case hex; the
// build's public key may also be given in upper case.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kestrovane::updater {

// Two lower-case hex digits per byte, in byte order.
[[nodiscard]] inline std::string to_hex(const std::uint8_t* bytes, std::size_t size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        text.push_back(kDigits[bytes[i] >> 4]);
        text.push_back(kDigits[bytes[i] & 0x0f]);
    }
    return text;
}

enum class HexCase { LowerOnly, Either };

// A digit's value, or -1 for a character that is not one (in the accepted case).
[[nodiscard]] constexpr int hex_value(char c, HexCase accepted) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (accepted == HexCase::Either && c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Fills `out` from exactly out.size() * 2 digits; false for another length or a non-digit.
[[nodiscard]] constexpr bool from_hex(std::string_view hex, std::span<std::uint8_t> out,
                                      HexCase accepted) {
    if (hex.size() != out.size() * 2) return false;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int high = hex_value(hex[2 * i], accepted);
        const int low = hex_value(hex[2 * i + 1], accepted);
        if (high < 0 || low < 0) return false;
        out[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return true;
}

}  // namespace kestrovane::updater
