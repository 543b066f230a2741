// Spotting on made-up recogniser scores: the score bound, the whole-word rule for short words,
// the patterns and where the spans fall on the line.

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestrovane/detect/text.hpp"
#include "kestrovane/engine/text/spotting.hpp"

namespace kestrovane::engine::text {
namespace {

namespace spot = detect::text::spot;

const spot::Charset& charset() {
    static const spot::Charset c = spot::Charset::create(detect::text::rec_dict());
    return c;
}

// Scores of a line reading `text`: character i with probability p (the rest on the blank) at
// step 2i + 1 with blanks between, or with `gaps` false at step i + 1, straight after each other;
// a space is the space class. The blank steps keep a trace of another class, as a real reading
// does.
std::vector<float> scores_of(const std::string& text, float p = 0.99f, bool gaps = true) {
    const spot::Charset& cs = charset();
    const std::size_t classes = cs.class_count();
    const std::u32string chars = spot::code_points(text);
    const std::size_t pitch = gaps ? 2 : 1;
    const std::size_t steps = pitch * chars.size() + 1;
    std::vector<float> out(steps * classes, 0.0f);
    for (std::size_t t = 0; t < steps; ++t) {
        out[t * classes] = 0.999f;
        out[t * classes + 1] = 0.001f;
    }
    for (std::size_t i = 0; i < chars.size(); ++i) {
        float* row = out.data() + (pitch * i + 1) * classes;
        std::size_t c = cs.space;
        if (chars[i] != U' ') {
            // The character's own class, not one of its look-alikes (the test texts are ASCII).
            const auto cands = spot::char_candidates(cs, chars[i]);
            const auto own = std::ranges::find_if(cands, [&](std::uint32_t k) {
                return cs.classes[k] == std::string(1, static_cast<char>(chars[i]));
            });
            EXPECT_NE(own, cands.end()) << static_cast<char>(chars[i]);
            if (own != cands.end()) c = *own;
        }
        row[0] = 1.0f - p;
        row[1] = 0.0f;
        row[c] = p;
    }
    return out;
}

std::vector<spot::Term> terms_of(std::initializer_list<const char*> words) {
    std::vector<spot::Term> out;
    for (const char* w : words) out.push_back(*spot::Term::create(w, charset()));
    return out;
}

TEST(TextSpotting, TheScoreBoundIsInclusive) {
    // A probability whose log is exactly −2: every character scores −2, so the mean is −2.
    float p = std::exp(-2.0f);
    while (std::log(p) < -2.0f) p = std::nextafter(p, 1.0f);
    while (std::log(p) > -2.0f) p = std::nextafter(p, 0.0f);
    ASSERT_EQ(std::log(p), -2.0f);
    const float below = std::exp(-2.01f);
    const auto terms = terms_of({"kontaktdaten"});
    const SpotSetup setup{terms, &charset(), false, false};
    const std::string line = "kontaktdaten";
    EXPECT_EQ(spot_line(scores_of(line, p, false), 8 * 13, setup).size(), 1u);
    EXPECT_TRUE(spot_line(scores_of(line, below, false), 8 * 13, setup).empty());
}

TEST(TextSpotting, ShortWordsMustStandAlone) {
    struct Case {
        const char* what;
        const char* term;
        const char* line;
        bool hit;
    };
    const Case cases[] = {
        {"5 characters on their own", "hansi", "ich bin hansi heute", true},
        {"5 characters inside a longer word", "hansi", "ich bin hansiwelt", false},
        {"7 characters inside a longer word", "hansine", "die hansinewelt", false},
        {"8 characters inside a longer word", "hansines", "die hansineswelt", true},
    };
    for (const Case& c : cases) {
        const auto terms = terms_of({c.term});
        const SpotSetup setup{terms, &charset(), false, false};
        const std::string line = c.line;
        const auto scores = scores_of(line);
        const auto width = static_cast<std::uint32_t>(8 * (2 * line.size() + 1));
        EXPECT_EQ(!spot_line(scores, width, setup).empty(), c.hit) << c.what;
    }
}

TEST(TextSpotting, SpansAreFractionsOfTheRealWidth) {
    // "ab hansi": the term's characters at steps 7..15 of 17; with the line's real width at 17
    // steps the span is 7/17 .. 16/17; with a padded width of 8 steps, both ends stop at 1.
    const auto terms = terms_of({"hansi"});
    const SpotSetup setup{terms, &charset(), false, false};
    const auto scores = scores_of("ab hansi");
    const auto spans = spot_line(scores, 8 * 17, setup);
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_NEAR(spans[0][0], 7.0f / 17.0f, 1e-6f);
    EXPECT_NEAR(spans[0][1], 16.0f / 17.0f, 1e-6f);
    const auto clipped = spot_line(scores, 8 * 8, setup);
    ASSERT_EQ(clipped.size(), 1u);
    EXPECT_EQ(clipped[0][1], 1.0f);
}

TEST(TextSpotting, PatternsFollowTheTermsAndTheirFlags) {
    const std::string line = "x a@b.de 0301234567";
    const auto scores = scores_of(line);
    const auto width = static_cast<std::uint32_t>(8 * (2 * line.size() + 1));
    const auto terms = terms_of({"a@b.de"});
    struct Case {
        const char* what;
        std::span<const spot::Term> terms;
        bool emails;
        bool phones;
        std::size_t spans;
    };
    const Case cases[] = {
        {"nothing asked", {}, false, false, 0},
        {"e-mails", {}, true, false, 1},
        {"phones", {}, false, true, 1},
        {"term, e-mail and phone", terms, true, true, 3},
    };
    for (const Case& c : cases) {
        const SpotSetup setup{c.terms, &charset(), c.emails, c.phones};
        const auto spans = spot_line(scores, width, setup);
        EXPECT_EQ(spans.size(), c.spans) << c.what;
    }
    // The phone's span: "0301234567" at characters 9..18, steps 19..37 of 39.
    const SpotSetup phones{{}, &charset(), false, true};
    const auto spans = spot_line(scores, width, phones);
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_NEAR(spans[0][0], 19.0f / 39.0f, 1e-6f);
    EXPECT_NEAR(spans[0][1], 38.0f / 39.0f, 1e-6f);
}

}  // namespace
}  // namespace kestrovane::engine::text
