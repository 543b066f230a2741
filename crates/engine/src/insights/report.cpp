/*
 * Builds the insights report as one text: version line, the caller's header, status, current
 * statistics, anonymised settings, a summary and a history table with one row per sample. report
 * first copies what it needs out of Shared and then works on the copies alone. The history follows
 * kColumns, where each entry pairs a name and a width with a function that formats one Sample
 * field; the summary follows kSummaryColumns and adds totals of the frame counters. Widths only
 * pad, so an oversized value shifts the rest of its row instead of being cut.
 */
#include "kestrovane/engine/insights/report.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "kestrovane/core/version.hpp"
#include "kestrovane/engine/insights/debug_text.hpp"
#include "kestrovane/engine/insights/sample.hpp"
#include "layout.hpp"

namespace kestrovane::engine::insights {
namespace {

constexpr std::string_view kOs = "linux";
#if defined(__x86_64__)
constexpr std::string_view kArch = "x86_64";
#elif defined(__aarch64__)
constexpr std::string_view kArch = "aarch64";
#else
constexpr std::string_view kArch = "unknown";
#endif

// Counted in characters, not bytes. Summary and counter lines share it, so the text after the
// labels starts in the same column.
constexpr std::size_t kLabelWidth = 16;

// ---- History columns ----

struct Column {
    std::string_view name;
    std::size_t width;
    // A plain function pointer keeps the table constexpr; the templates below supply one function
    // per Sample field.
    std::string (*cell)(const Sample&);
};

// The member pointer is a template argument, so each instance is an ordinary function that fits
// Column::cell. With auto, one template serves members of different integer types.
template <auto Field>
std::string integer(const Sample& s) {
    return std::to_string(s.*Field);
}

template <float Sample::*Field, int Decimals>
std::string decimal(const Sample& s) {
    return fixed(s.*Field, Decimals);
}

// Five wide without decimals, then the sign: the column is six wide.
template <float Sample::*Field>
std::string percent(const Sample& s) {
    return right(fixed(s.*Field, 0), 5) + "%";
}

// The order here is the order of the columns from left to right. The count must match the entries:
// too many entries do not compile, while a count set too high would leave a column with a null
// cell function that append_row then calls.
constexpr std::array<Column, 33> kColumns = {{
    {"t", 5, integer<&Sample::t>},
    {"out", 6, decimal<&Sample::out, 1>},
    {"cap", 6, decimal<&Sample::cap, 1>},
    {"lat", 7, decimal<&Sample::lat, 1>},
    {"latmax", 7, decimal<&Sample::latmax, 1>},
    {"pace", 6, decimal<&Sample::pace, 1>},
    {"gap", 6, decimal<&Sample::gap, 1>},
    {"ingest", 7, decimal<&Sample::ingest, 2>},
    {"render", 7, decimal<&Sample::render, 2>},
    {"busy", 6, percent<&Sample::busy>},
    {"nudenet", 7, decimal<&Sample::nudenet, 1>},
    {"scan/s", 6, decimal<&Sample::scans, 1>},
    {"scene", 7, decimal<&Sample::scene, 1>},
    {"text", 7, decimal<&Sample::text, 1>},
    {"tinf", 5, decimal<&Sample::tinf, 1>},
    {"tcpu", 5, decimal<&Sample::tcpu, 1>},
    {"tread", 5, decimal<&Sample::tread, 1>},
    {"tin", 5, decimal<&Sample::tin, 1>},
    {"lines", 5, integer<&Sample::lines>},
    {"read", 4, integer<&Sample::read>},
    {"fsafe", 5, integer<&Sample::fsafe>},
    {"dense", 5, integer<&Sample::dense>},
    {"ovfl", 4, integer<&Sample::ovfl>},
    {"scrop", 5, integer<&Sample::scrop>},
    {"in", 4, integer<&Sample::in>},
    {"sent", 4, integer<&Sample::sent>},
    {"skip", 4, integer<&Sample::skip>},
    {"drop", 4, integer<&Sample::drop>},
    {"pend", 4, integer<&Sample::pend>},
    {"reg", 4, integer<&Sample::reg>},
    {"cpu", 6, percent<&Sample::cpu>},
    {"syscpu", 6, percent<&Sample::syscpu>},
    {"ram", 7, decimal<&Sample::ram, 0>},
}};

// A null sample gives the header row. Names and values are padded to the same widths, so both line
// up.
void append_row(std::string& out, const Sample* sample) {
    for (std::size_t i = 0; i < kColumns.size(); ++i) {
        if (i) out += ' ';
        const Column& c = kColumns[i];
        out += right(sample ? c.cell(*sample) : std::string(c.name), c.width);
    }
    out += '\n';
}

// ---- Summary ----

// IEEE total order: -NaN < -inf < ... < -0 < +0 < ... < inf < NaN.
std::int32_t total_order_key(float v) {
    auto bits = std::bit_cast<std::int32_t>(v);
    // For a negative float the shift by 31 gives all ones, and the unsigned shift by 1 clears the
    // top bit, so the xor flips the lower 31 bits and a larger magnitude gets a smaller key. Other
    // floats are xored with 0 and stay as they are. -0 becomes -1, just below +0 at 0.
    bits ^= static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
    return bits;
}

// The index of a quantile of n sorted values: (n - 1) × q in f32, rounded half away from zero.
std::size_t quantile_index(std::size_t n, float q) {
    // n must be at least 1, because n - 1 is unsigned and would wrap. For 60 values the median is
    // index 30, since 29.5 rounds up, and p95 is index 56, from 56.05.
    return static_cast<std::size_t>(std::round(static_cast<float>(n - 1) * q));
}

// Needs at least one sample, since front, back and the quantiles have no meaning for an empty
// list; report checks this before calling.
void append_summary_line(std::string& out, const std::deque<Sample>& samples,
                         const SummaryColumn& column) {
    std::vector<float> values;
    values.reserve(samples.size());
    for (const Sample& s : samples) values.push_back(s.*column.value);
    // A plain < is no strict weak ordering once a NaN is among the values, and std::stable_sort
    // requires one. The integer key gives each NaN a fixed place.
    std::stable_sort(values.begin(), values.end(),
                     [](float a, float b) { return total_order_key(a) < total_order_key(b); });
    const std::size_t n = values.size();
    out += left_chars(column.label, kLabelWidth);
    out += " min " + right(fixed(values.front(), 1), 7);
    out += " · median " + right(fixed(values[quantile_index(n, 0.5f)], 1), 7);
    out += " · p95 " + right(fixed(values[quantile_index(n, 0.95f)], 1), 7);
    out += " · max " + right(fixed(values.back(), 1), 7);
    out += '\n';
}

// The recorder clears its counters after each sample and stores the failsafe count as a
// difference, so adding up the samples gives the totals for the whole period.
void append_counter_lines(std::string& out, const std::deque<Sample>& samples) {
    std::uint64_t fsafe = 0;
    std::uint32_t dense = 0, in = 0, sent = 0, skip = 0, drop = 0, ovfl = 0;
    for (const Sample& s : samples) {
        fsafe += s.fsafe;
        dense += s.dense;
        in += s.in;
        sent += s.sent;
        skip += s.skip;
        drop += s.drop;
        ovfl += s.ovfl;
    }
    // With no captured frame the share reads 100 instead of dividing by zero. 1470 sent out of
    // 1500 captured gives 98.0.
    const float sent_percent =
        in == 0 ? 100.0f : static_cast<float>(sent) * 100.0f / static_cast<float>(in);
    const auto label = [](std::string_view text) { return left_chars(text, kLabelWidth) + " "; };
    out += label("Failsafe") + std::to_string(fsafe) +
           " Bilder komplett verdeckt (KI nicht rechtzeitig fertig)\n";
    out += label("Szene dicht") + std::to_string(dense) +
           " Bilder mit ganz verdecktem Inhalt (Szenen-Prüfung: über die Hälfte auffällig)\n";
    out += label("Bilder") + std::to_string(in) + " aufgenommen, " + std::to_string(sent) +
           " gesendet (" + fixed(sent_percent, 1) + " %), " + std::to_string(skip) +
           " übersprungen (zu spät fertig), " + std::to_string(drop) +
           " verworfen (Prüfung zu lang)\n";
    out += label("Zu viele") + std::to_string(ovfl) +
           " Bilder komplett verdeckt (mehr Bereiche als darstellbar)\n";
}

// The settings as they may leave the machine: the user's words are only counted, and the source
// says nothing about which window or camera was captured.
core::Settings anonymised(const core::Settings& settings) {
    core::Settings copy = settings.clone();
    // The whole list is replaced by a single entry, so three terms leave only one text that starts
    // with "<3".
    copy.text_terms = {"<" + std::to_string(settings.text_terms.size()) +
                       " Begriffe, nicht mitgeschrieben>"};
    // A chosen source becomes display 0 whatever it was, while an unset one stays unset, so the
    // report still tells whether there was a source.
    if (copy.source) copy.source = core::SourceId::display(0);
    return copy;
}

}  // namespace

std::string report(Shared& shared, const core::Settings& settings, std::string_view header) {
    // One lock at a time, each only to copy.
    const Stats stats = *shared.stats();
    // The copies are taken one after another and may stem from slightly different moments. Summary
    // and history use the same copy of the samples and so agree with each other.
    const Status status = *shared.status();
    const std::deque<Sample> samples = *shared.samples();

    std::string out;
    out += "Kestrovane insights\n";
    out += std::string(19, '=') + "\n";
    out += "Version " + std::string(core::kVersion) + " · " + std::string(kOs) + " " +
           std::string(kArch) + " · GPU " + stats.gpu + "\n";
    out += std::string(header) + "\n";
    out += "\n## Status\n" + debug_text(status, true) + "\n";
    out += "\n## Aktuell\n" + debug_text(stats, true) + "\n";
    out += "\n## Einstellungen (Quelle und Begriffe anonymisiert)\n" +
           core::debug_text(anonymised(settings), true) + "\n";

    out += "\n## Zusammenfassung (" + std::to_string(samples.size()) + " s)\n";
    if (!samples.empty()) {
        for (const SummaryColumn& column : kSummaryColumns)
            append_summary_line(out, samples, column);
        append_counter_lines(out, samples);
    }

    out += "\n## Verlauf (1 Zeile pro Sekunde)\n";
    // The header row is printed even when there are no samples to follow it.
    append_row(out, nullptr);
    for (const Sample& s : samples) append_row(out, &s);
    return out;
}

}  // namespace kestrovane::engine::insights
