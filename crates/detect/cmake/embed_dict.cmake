# Writes the dictionary file INPUT as a byte array into the C++ source OUTPUT.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR size "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
"// Generated at build time from the recogniser's dictionary.
#include <cstddef>
#include <string_view>
namespace kestrovane::detect::text {
namespace {
const unsigned char kRecDict[${size} + 1] = {
${bytes}0};
}
std::string_view rec_dict() { return {reinterpret_cast<const char*>(kRecDict), ${size}}; }
}
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
