/*
 * Works on raw bytes held in a string_view, without allocating or copying. The validator decodes
 * each sequence to its code point and judges that number. The trimmer compares whole encoded
 * characters and returns a narrower view into the caller's buffer, so the result lives only as
 * long as that buffer. Text of unknown origin goes through the validator first, because the
 * trimmer expects well-formed input.
 */
#pragma once
// Small UTF-8 helpers: strict validation and Unicode white-space trimming.

#include <cstdint>
#include <string_view>

namespace kestrovane::core::utf8 {

// Strict UTF-8 check: no overlong forms, no surrogates, nothing above U+10FFFF.
inline bool valid(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len = 0;
        std::uint32_t cp = 0;
        if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        // Since i < n here, the subtraction cannot wrap. A sequence cut off by the end of the text
        // fails before its missing bytes are read.
        if (n - i < len) return false;
        for (std::size_t k = 1; k < len; ++k) {
            const unsigned char cc = p[i + k];
            if ((cc & 0xC0) != 0x80) return false;
            // Each continuation byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82 and ends
            // as 0x20AC.
            cp = (cp << 6) | (cc & 0x3F);
        }
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000)) {
            return false;
        }
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

// Removes leading and trailing Unicode white space (White_Space property) from valid UTF-8.
inline std::string_view trim_whitespace(std::string_view s) {
    static constexpr std::string_view kSpaces[] = {
        "\t",           "\n",           "\v",
        "\f",           "\r",           " ",
        "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80",
        "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
        "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85",
        "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
        "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
        "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
        "\xE3\x80\x80",
    };
    // One pass follows the table order, so mixed spaces can need several. For " \t a" the first
    // pass strips the space, the second the tab and the next space, and the third changes nothing
    // and ends the loop.
    bool changed = true;
    while (changed && !s.empty()) {
        changed = false;
        for (auto sp : kSpaces) {
            if (s.starts_with(sp)) {
                s.remove_prefix(sp.size());
                changed = true;
            }
            if (s.ends_with(sp)) {
                s.remove_suffix(sp.size());
                changed = true;
            }
        }
    }
    return s;
}

}  // namespace kestrovane::core::utf8
