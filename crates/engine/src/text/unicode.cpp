/*
 * Lower-cases UTF-8 text, counts its visible characters and turns arbitrary bytes into valid
 * UTF-8, with ICU doing the Unicode work. Lower-casing goes through UTF-16 and back, and hands
 * back a copy of its input when an ICU step fails; the other two walk the bytes one sequence at a
 * time. The functions share no state and need no order of calls.
 */
#include "text/unicode.hpp"

#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

namespace kestrovane::engine::text::unicode {

std::string lower(std::string_view utf8) {
    UErrorCode status = U_ZERO_ERROR;
    std::int32_t units = 0;
    // A measuring call: with no target buffer ICU reports the needed length together with
    // U_BUFFER_OVERFLOW_ERROR, so that one error is expected here.
    u_strFromUTF8(nullptr, 0, &units, utf8.data(), static_cast<std::int32_t>(utf8.size()), &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::string(utf8);
    std::u16string wide(static_cast<std::size_t>(units), u'\0');
    // ICU functions return at once when the status already holds a failure, so it is reset before
    // each further call.
    status = U_ZERO_ERROR;
    u_strFromUTF8(wide.data(), units, nullptr, utf8.data(), static_cast<std::int32_t>(utf8.size()),
                  &status);
    if (U_FAILURE(status)) return std::string(utf8);

    // Lower-casing may lengthen a text (İ becomes i and a combining dot), never beyond three
    // units per unit.
    std::u16string lowered(wide.size() * 3 + 4, u'\0');
    status = U_ZERO_ERROR;
    const std::int32_t len =
        u_strToLower(lowered.data(), static_cast<std::int32_t>(lowered.size()), wide.data(),
                     static_cast<std::int32_t>(wide.size()), "", &status);
    if (U_FAILURE(status)) return std::string(utf8);
    lowered.resize(static_cast<std::size_t>(len));

    // One UTF-16 unit needs at most three UTF-8 bytes, and a surrogate pair four for its two
    // units; 10 units get room for 34 bytes.
    std::string out(lowered.size() * 3 + 4, '\0');
    std::int32_t bytes = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), static_cast<std::int32_t>(out.size()), &bytes, lowered.data(),
                static_cast<std::int32_t>(lowered.size()), &status);
    if (U_FAILURE(status)) return std::string(utf8);
    out.resize(static_cast<std::size_t>(bytes));
    return out;
}

std::size_t visible_chars(std::string_view utf8) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(utf8.data());
    const auto n = static_cast<std::int32_t>(utf8.size());
    std::size_t count = 0;
    for (std::int32_t i = 0; i < n;) {
        UChar32 c = 0;
        U8_NEXT(p, i, n, c);
        // U8_NEXT yields a negative value for an ill-formed sequence, which is therefore not
        // counted; "a b" counts 2.
        if (c >= 0 && !u_isUWhiteSpace(c)) ++count;
    }
    return count;
}

std::string decode_lossy(std::string_view bytes) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const auto n = static_cast<std::int32_t>(bytes.size());
    std::string out;
    out.reserve(bytes.size());
    for (std::int32_t i = 0; i < n;) {
        const std::int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(p, i, n, c);
        // The bytes 41 FF 42 come out as A, U+FFFD, B: five bytes from three, so the result can
        // outgrow the reserved size.
        if (c < 0)
            out += "\xEF\xBF\xBD";
        else
            out.append(
                bytes.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
    return out;
}

}  // namespace kestrovane::engine::text::unicode
