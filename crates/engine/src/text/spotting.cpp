/*
 * Finds the places in one recognised line that must be covered and returns them as fractions of
 * the line's width. Configured terms are searched directly in the recogniser's scores, while
 * e-mail and phone patterns work on the decoded reading. Spans may overlap, as nothing merges
 * them.
 */
#include "kestrovane/engine/text/spotting.hpp"

#include <algorithm>
#include <optional>

namespace kestrovane::engine::text {

namespace spot = detect::text::spot;

std::vector<Span> spot_line(std::span<const float> scores, std::uint32_t width,
                            const SpotSetup& setup) {
    std::vector<Span> spans;
    // Eight recogniser pixels make one step; the padding right of the line is no part of it.
    const float steps = std::max(static_cast<float>(width) * 0.125f, 1.0f);
    const auto span_of = [&](std::size_t first, std::size_t last) {
        // Both ends are clamped to 1, so a match in the padding cannot reach past the line. Width
        // 320 has 40 steps, so steps 10 to 19 give 0.25 to 0.5.
        return Span{std::min(static_cast<float>(first) / steps, 1.0f),
                    std::min(static_cast<float>(last + 1) / steps, 1.0f)};
    };
    const spot::Charset& charset = *setup.charset;
    std::optional<std::vector<spot::Decoded>> decoded;
    // Decoded on first use and then shared by the short terms and the patterns.
    const auto reading = [&]() -> const std::vector<spot::Decoded>& {
        if (!decoded) decoded = spot::greedy(scores, charset);
        return *decoded;
    };
    for (const spot::Term& term : setup.terms) {
        const auto found = spot::spot(term, scores, charset.class_count(), charset.space);
        if (!found || found->score < kMinSpotScore) continue;
        if (term.cands.size() <= kWholeWordLength &&
            !spot::isolated(reading(), found->first, found->last))
            continue;
        spans.push_back(span_of(found->first, found->last));
    }
    if (setup.emails || setup.phones) {
        const std::vector<spot::Decoded>& line = reading();
        for (const spot::PatternMatch& m :
             spot::patterns(line, setup.emails, setup.phones, setup.form))
            spans.push_back(span_of(line[m.start].step, line[m.end].step));
    }
    return spans;
}

}  // namespace kestrovane::engine::text
