// The texts on the Discord connection: frames, handshake, activity and clear commands, nonces,
// and the check of the replies.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "discord/ipc.hpp"
#include "discord/json.hpp"

namespace kestrovane::discord {
namespace {

using namespace std::string_literals;

// Checks the text layer of the Discord connection by comparing its output with literal strings,
// without opening a socket. The builders for frames, handshake, commands and nonces are held to
// exact bytes or a fixed pattern. The same validator that judges replies is also run over built
// commands and escaped strings, so the writer and the checker are tested against each other. The
// tests share no state and can run in any order.
TEST(DiscordFrame, HeaderIsOpcodeAndLengthLittleEndian) {
    EXPECT_EQ(encode_frame(2, "{}"), "\x02\0\0\0\x02\0\0\0{}"s);
    // The length is 0x0102 + 3 = 261 = 0x0105, so its two low bytes differ and a swapped byte
    // order would show up as 01 05 instead of 05 01.
    const std::string payload(0x0102 + 3, 'x');
    const std::string frame = encode_frame(1, payload);
    EXPECT_EQ(frame.substr(0, 8), "\x01\0\0\0\x05\x01\0\0"s);
    EXPECT_EQ(frame.substr(8), payload);
}

TEST(DiscordJson, HandshakeByteForByte) {
    // The payload is 32 bytes long, hence \x20 in the length field. The s suffix keeps the zero
    // bytes, at which a plain C string would end.
    EXPECT_EQ(encode_frame(opcode::kHandshake, handshake_payload("1234567890")),
              "\0\0\0\0\x20\0\0\0{\"v\":1,\"client_id\":\"1234567890\"}"s);
}

TEST(DiscordJson, ActivityAndClearCommands) {
    const ActivityContext context{
        .pid = 4242, .start_ms = 1700000000123, .site_url = "https://k.example"};
    const Presence presence{"Streaming mature games safely", "Protected by on-device AI",
                            "Get Kestrovane"};
    EXPECT_EQ(
        activity_payload(presence, context, "0a1b2c3d-0000-4000-8000-000000000000"),
        R"({"cmd":"SET_ACTIVITY","args":{"pid":4242,"activity":{"state":"Protected by on-device AI",)"
        R"("details":"Streaming mature games safely","timestamps":{"start":1700000000123},)"
        R"("assets":{"large_image":"logo","large_text":"Kestrovane"},)"
        R"("buttons":[{"label":"Get Kestrovane","url":"https://k.example"}]}},)"
        R"("nonce":"0a1b2c3d-0000-4000-8000-000000000000"})");
    // Without a presence the command stays the same but carries a null activity; pid and nonce are
    // still sent.
    EXPECT_EQ(activity_payload(std::nullopt, context, "n"),
              R"({"cmd":"SET_ACTIVITY","args":{"pid":4242,"activity":null},"nonce":"n"})");
    EXPECT_TRUE(valid_json(activity_payload(presence, context, new_nonce())));
}

TEST(DiscordJson, StringsAreEscaped) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"plain", R"("plain")"},
        {"say \"hi\"", R"("say \"hi\"")"},
        {"back\\slash", R"("back\\slash")"},
        {"line\nbreak\ttab\rret", R"("line\nbreak\ttab\rret")"},
        {"\x01\x1f"s, R"("\u0001\u001f")"},
        {"Geschützt durch lokale KI", "\"Geschützt durch lokale KI\""},
        {"", R"("")"},
    };
    // Each result is compared exactly and also parsed, so an expected text that is itself
    // malformed would fail here.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(json_string(c.in), c.out);
        EXPECT_TRUE(valid_json(json_string(c.in)));
    }
    // A text with a quote cannot break out of the activity object.
    const Presence hostile{"\"}],\"x\":{\"", "s", "b"};
    EXPECT_TRUE(valid_json(activity_payload(hostile, {}, "n")));
}

TEST(DiscordJson, NonceIsARandomVersion4Uuid) {
    // The fixed 4 is the UUID version, and [89ab] holds the two variant bits, binary 10.
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string nonce = new_nonce();
        ASSERT_TRUE(std::regex_match(nonce, form)) << nonce;
        seen.insert(nonce);
    }
    // The set drops duplicates, so one repeated nonce would leave 199 entries.
    EXPECT_EQ(seen.size(), 200u);
}

TEST(DiscordJson, RepliesMustBeWellFormed) {
    struct Case {
        std::string text;
        bool valid;
    };
    // Nesting is accepted up to 64 levels and refused at 65. The 60000 open brackets must yield
    // false as well, an input on which unbounded recursion could exhaust the stack.
    const Case cases[] = {
        {R"({"cmd":"DISPATCH","data":{"v":1,"config":{}},"evt":"READY","nonce":null})", true},
        {" [1, -2.5e3, true, false, null, \"\\u00e9\"] ", true},
        {"\"\"", true},
        {"0", true},
        {"", false},
        {"{", false},
        {"{\"a\":1,}", false},
        {"[1 2]", false},
        {"{\"a\" 1}", false},
        {"01", false},
        {"1.", false},
        {"\"\\x\"", false},
        {"\"tab\there\"", false},
        {"{} {}", false},
        {"nul", false},
        {"\"\xff\"", false},      // not UTF-8
        {"\"\xc0\xaf\"", false},  // overlong form
        {std::string(64, '[') + std::string(64, ']'), true},
        {std::string(65, '[') + std::string(65, ']'), false},  // too deep
        {std::string(60000, '['), false},
    };
    for (const auto& c : cases) {
        // Cut to 80 characters so that a failure in the longest case does not flood the log.
        SCOPED_TRACE(c.text.substr(0, 80));
        EXPECT_EQ(valid_json(c.text), c.valid);
    }
}

}  // namespace
}  // namespace kestrovane::discord
