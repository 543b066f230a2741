/*
 * Pins the text of the insights report, mostly character by character. The tests fill a Shared
 * with status, live stats and samples, have report() turn it into text together with the settings,
 * and cut out the section they care about. Samples feed two sections: a summary with ranks and
 * sums over all of them, and a history with one row per sample. The settings section must hide the
 * source and the search terms. Two further tests check the single-line form of debug_text, which
 * the report does not use for its own sections.
 */
#include "kestrovane/engine/insights/report.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "kestrovane/core/version.hpp"
#include "kestrovane/engine/insights/debug_text.hpp"

namespace kestrovane::engine::insights {
namespace {

// Its labels are right-aligned over the cells below. The tests compare it as whole text, so a
// change to the width or order of a column has to be made here and in the expected rows.
const std::string kHistoryHeader =
    "    t    out    cap     lat  latmax   pace    gap  ingest  render   busy nudenet scan/s   "
    "scene    text  tinf  tcpu tread   tin lines read fsafe dense ovfl scrop   in sent skip drop "
    "pend  reg    cpu syscpu     ram\n";

// A second with a different value in every column, several of them close to a rounding step.
Sample busy_second() {
    Sample s;
    s.t = 7;
    s.out = 59.94f;
    s.cap = 60;
    s.lat = 83.26f;
    s.latmax = 120.05f;  // 120.0500030...: one decimal is 120.1
    s.pace = 90.5f;
    s.gap = 33.4f;
    s.ingest = 2.675f;  // 2.6749999...: two decimals are 2.67
    // Shows the two precisions: 0.1 in the summary, which has one decimal, and 0.13 in the
    // history, which gives ingest and render two.
    s.render = 0.126f;
    s.busy = 12.4f;
    s.nudenet = 45.67f;
    s.scans = 14.5f;
    s.scene = 8;
    s.text = 23.45f;  // 23.4500007...: one decimal is 23.5
    s.tinf = 12.3f;
    s.tcpu = 4;
    s.tread = 6.7f;
    s.tin = 1.1f;
    s.lines = 3;
    s.read = 0;
    s.fsafe = 2;
    s.dense = 1;
    s.ovfl = 0;
    s.scrop = 4;
    s.in = 60;
    s.sent = 58;
    s.skip = 1;
    s.drop = 1;
    s.pend = 5;
    s.reg = 2;
    // The summary prints 123.4, 37.6 and 512.7 for these three, the history whole numbers: 123%,
    // 38% and 513.
    s.cpu = 123.4f;
    s.syscpu = 37.6f;
    s.ram = 512.7f;
    return s;
}

class ReportTest : public ::testing::Test {
protected:
    // The name shows up twice in a report, in the head line and as the gpu field of the Stats
    // block, so the expected texts of both depend on it.
    ReportTest() { shared_.stats()->gpu = "CPU (4 threads)"; }

    // Appends at the back, so the order of the calls is the order of the history rows.
    void add(const Sample& s) { shared_.samples()->push_back(s); }

    std::string report_text(const core::Settings& settings = {}) {
        return report(shared_, settings, "Gespeichert von Test");
    }

    // From the summary heading to the end.
    std::string tail() {
        // The text returned starts with the line break before the heading. Without the heading the
        // EXPECT records a failure and does not stop; substr then throws out_of_range, which also
        // ends the test as failed.
        const std::string text = report_text();
        const auto at = text.find("\n## Zusammenfassung");
        EXPECT_NE(at, std::string::npos);
        return text.substr(at);
    }

    // The one line of the report that starts with `prefix`.
    std::string line_starting(const std::string& prefix) {
        // The added line break ties the match to the start of a line, so the prefix is not found
        // in the middle of one.
        const std::string text = report_text();
        const auto at = text.find("\n" + prefix);
        if (at == std::string::npos) return "(missing: " + prefix + ")";
        // The length takes in the closing line break: with a break at 10 and the next at 14, the
        // four characters 11 to 14 are returned. Expected lines therefore end in \n.
        return text.substr(at + 1, text.find('\n', at + 1) - at);
    }

    // The settings section's body.
    std::string settings_section(const core::Settings& settings) {
        const std::string text = report_text(settings);
        const std::string heading = "\n## Einstellungen (Quelle und Begriffe anonymisiert)\n";
        const auto from = text.find(heading) + heading.size();
        // Cuts before two line breaks, the one that ends the last settings line and the one of the
        // blank line. What is left can be compared directly with debug_text, which ends without a
        // break.
        return text.substr(from, text.find("\n\n## Zusammenfassung") - from);
    }

    // GoogleTest builds a new fixture for each test, so samples and status do not carry over from
    // one test to the next.
    Shared shared_;
};

TEST_F(ReportTest, HeadNamesVersionPlatformAndGpuThenTheCallersHeader) {
    const std::string text = report_text();
    // The version comes from core::kVersion, so a new version needs no change here. The head ends
    // with the opening of the Status block, which also pins the blank line and heading after the
    // caller's text.
    const std::string head = "Kestrovane insights\n===================\nVersion " +
                             std::string(core::kVersion) +
                             " · linux x86_64 · GPU CPU (4 threads)\nGespeichert von Test\n"
                             "\n## Status\nStatus {\n";
    EXPECT_EQ(text.substr(0, head.size()), head);
}

TEST_F(ReportTest, StatusAndCurrentNumbersArePrintedMultiLine) {
    {
        // The handles from status() and stats() live in blocks of their own, so both are gone
        // before report() reads the same Shared.
        auto status = shared_.status();
        status->capturing = true;
        // The inner quotes check the escaping: the report has to show them with a backslash inside
        // the quoted string.
        status->capture_error = "kein \"Bild\"";
        status->vcam = VcamState::NotInstalled;
    }
    {
        auto stats = shared_.stats();
        stats->output_fps = 30;
        stats->failsafe_frames = 12;
        stats->output_size = {1920, 1080};
        // Has to be printed as 0.3, the short form, and not with the digits of the nearest float.
        // Whole floats keep a decimal, so the 30 above becomes 30.0, while the integer 12 stays
        // bare.
        stats->delay_mb = 0.3f;
    }
    const std::string text = report_text();
    // One search string runs from the Status heading to the settings heading, so the two blocks
    // must follow each other with nothing between. A field added to Status or Stats, or a changed
    // order, breaks this match. Nested values get a line of their own, four more spaces and a
    // comma even after the last one.
    EXPECT_NE(text.find("\n## Status\n"
                        "Status {\n"
                        "    capturing: true,\n"
                        "    capture_error: Some(\n"
                        "        \"kein \\\"Bild\\\"\",\n"
                        "    ),\n"
                        "    detector_error: None,\n"
                        "    detector_ready: false,\n"
                        "    scene_error: None,\n"
                        "    scene_ready: false,\n"
                        "    text_error: None,\n"
                        "    text_ready: false,\n"
                        "    vcam: NotInstalled,\n"
                        "    delay_live: false,\n"
                        "}\n"
                        "\n## Aktuell\n"
                        "Stats {\n"
                        "    capture_fps: 0.0,\n"
                        "    output_fps: 30.0,\n"
                        "    inference_ms: 0.0,\n"
                        "    scene_ms: 0.0,\n"
                        "    text_ms: 0.0,\n"
                        "    text_lines: 0,\n"
                        "    text_infer_ms: 0.0,\n"
                        "    text_cpu_ms: 0.0,\n"
                        "    text_read_ms: 0.0,\n"
                        "    text_input_ms: 0.0,\n"
                        "    latency_ms: 0.0,\n"
                        "    pace_ms: 0.0,\n"
                        "    scan_rate: 0.0,\n"
                        "    active_regions: 0,\n"
                        "    nsfw_active: false,\n"
                        "    failsafe_frames: 12,\n"
                        "    output_size: (\n"
                        "        1920,\n"
                        "        1080,\n"
                        "    ),\n"
                        "    gpu: \"CPU (4 threads)\",\n"
                        "    delay_buffered_s: 0.0,\n"
                        "    delay_mb: 0.3,\n"
                        "}\n"
                        "\n## Einstellungen"),
              std::string::npos)
        << text;
}

TEST(DebugText, VcamStateIsItsVariantName) {
    EXPECT_EQ(debug_text(VcamState::Off), "Off");
    EXPECT_EQ(debug_text(VcamState::NotInstalled), "NotInstalled");
    EXPECT_EQ(debug_text(VcamState::Connected), "Connected");
}

TEST(DebugText, SingleLineLayoutOfStatus) {
    // Only text_error is set, so the line shows None and Some side by side. In this layout no
    // comma follows the last field, and a space stands inside each brace.
    Status s;
    s.text_error = "fehlt";
    EXPECT_EQ(debug_text(s),
              "Status { capturing: false, capture_error: None, detector_error: None, "
              "detector_ready: false, scene_error: None, scene_ready: false, text_error: "
              "Some(\"fehlt\"), text_ready: false, vcam: Off, delay_live: false }");
}

TEST_F(ReportTest, WithoutSamplesTheReportEndsWithTheBareColumnHeader) {
    // With no samples there are no values to rank, so the heading with 0 s is followed by no lines
    // at all, not by zeros. The history still prints its column header.
    EXPECT_EQ(tail(),
              "\n## Zusammenfassung (0 s)\n"
              "\n## Verlauf (1 Zeile pro Sekunde)\n" +
                  kHistoryHeader);
}

TEST_F(ReportTest, OneSampleIsItsOwnMinimumMedianP95AndMaximum) {
    // A list of one value has only index 0, so all four figures in a line are the same. The sent
    // share is 58 of 60, 96.67 %, shown as 96.7. The heading says 1 s although t is 7: it counts
    // samples.
    add(busy_second());
    EXPECT_EQ(
        tail(),
        "\n## Zusammenfassung (1 s)\n"
        "Ausgabe fps      min    59.9 · median    59.9 · p95    59.9 · max    59.9\n"
        "Aufnahme fps     min    60.0 · median    60.0 · p95    60.0 · max    60.0\n"
        "Latenz ms        min    83.3 · median    83.3 · p95    83.3 · max    83.3\n"
        "Latenz max ms    min   120.1 · median   120.1 · p95   120.1 · max   120.1\n"
        "Takt ms          min    90.5 · median    90.5 · p95    90.5 · max    90.5\n"
        "Lücke max ms     min    33.4 · median    33.4 · p95    33.4 · max    33.4\n"
        "Ingest ms        min     2.7 · median     2.7 · p95     2.7 · max     2.7\n"
        "Render ms        min     0.1 · median     0.1 · p95     0.1 · max     0.1\n"
        "Engine busy %    min    12.4 · median    12.4 · p95    12.4 · max    12.4\n"
        "NudeNet ms       min    45.7 · median    45.7 · p95    45.7 · max    45.7\n"
        "Scans/s          min    14.5 · median    14.5 · p95    14.5 · max    14.5\n"
        "Szene ms         min     8.0 · median     8.0 · p95     8.0 · max     8.0\n"
        "Text ms          min    23.5 · median    23.5 · p95    23.5 · max    23.5\n"
        "· Erkennung ms   min    12.3 · median    12.3 · p95    12.3 · max    12.3\n"
        "· CPU ms         min     4.0 · median     4.0 · p95     4.0 · max     4.0\n"
        "· Lesen ms       min     6.7 · median     6.7 · p95     6.7 · max     6.7\n"
        "· Eingaben ms    min     1.1 · median     1.1 · p95     1.1 · max     1.1\n"
        "CPU Prozess %    min   123.4 · median   123.4 · p95   123.4 · max   123.4\n"
        "CPU System %     min    37.6 · median    37.6 · p95    37.6 · max    37.6\n"
        "RAM MB           min   512.7 · median   512.7 · p95   512.7 · max   512.7\n"
        "Failsafe         2 Bilder komplett verdeckt (KI nicht rechtzeitig fertig)\n"
        "Szene dicht      1 Bilder mit ganz verdecktem Inhalt (Szenen-Prüfung: über die Hälfte "
        "auffällig)\n"
        "Bilder           60 aufgenommen, 58 gesendet (96.7 %), 1 übersprungen (zu spät fertig), "
        "1 verworfen (Prüfung zu lang)\n"
        "Zu viele         0 Bilder komplett verdeckt (mehr Bereiche als darstellbar)\n"
        "\n## Verlauf (1 Zeile pro Sekunde)\n" +
            kHistoryHeader +
            "    7   59.9   60.0    83.3   120.1   90.5   33.4    2.67    0.13    12%    45.7   "
            "14.5     8.0    23.5  12.3   4.0   6.7   1.1     3    0     2     1    0     4   60 "
            "  58    1    1    5    2   123%    38%     513\n");
}

TEST_F(ReportTest, TwoSamplesTakeTheLargerValueAsMedianAndSumTheirCounters) {
    Sample a = busy_second();
    Sample b = busy_second();
    b.t = 8;
    // Sorted, the values are 10 and 20. The median takes index 2 / 2 = 1 and p95 index round(0.95
    // * 1) = 1, so both are 20; the two middle values are not averaged.
    a.out = 20;
    b.out = 10;
    a.fsafe = 3;
    b.fsafe = 4;
    b.in = 30;
    b.sent = 30;
    add(a);
    add(b);
    const std::string text = tail();
    EXPECT_NE(
        text.find("\n## Zusammenfassung (2 s)\n"
                  "Ausgabe fps      min    10.0 · median    20.0 · p95    20.0 · max    20.0\n"
                  "Aufnahme fps     min    60.0 · median    60.0 · p95    60.0 · max    60.0\n"),
        std::string::npos)
        << text;
    // Failsafe adds up 3 + 4. The dense count comes from busy_second, 1 in each sample.
    EXPECT_NE(text.find("Failsafe         7 Bilder komplett verdeckt (KI nicht rechtzeitig "
                        "fertig)\n"
                        "Szene dicht      2 Bilder mit ganz verdecktem Inhalt"),
              std::string::npos)
        << text;
    // 88 of 90.
    EXPECT_NE(text.find("Bilder           90 aufgenommen, 88 gesendet (97.8 %), 2 übersprungen "
                        "(zu spät fertig), 2 verworfen (Prüfung zu lang)\n"),
              std::string::npos)
        << text;
    // The history keeps the order in which the samples were taken, not sorted by any value.
    const auto first = text.find("\n    7   20.0");
    const auto second = text.find("\n    8   10.0");
    // Both positions must be known before they are compared: npos is the largest value, so a
    // missing second row would pass the check below.
    ASSERT_NE(first, std::string::npos) << text;
    ASSERT_NE(second, std::string::npos) << text;
    EXPECT_LT(first, second);
}

TEST_F(ReportTest, ThreeHundredSamplesTakeIndex150AsMedianAnd284AsP95) {
    // The values 0 to 299 in a shuffled order, so that only a sort finds the ranks.
    std::vector<int> values(300);
    // Values run from 0 to 299, so after sorting each value equals its index and the printed
    // figure is the rank that was picked.
    std::iota(values.begin(), values.end(), 0);
    // The seed is fixed, but std::shuffle may order the values differently in another standard
    // library. The expected line does not depend on the order.
    std::shuffle(values.begin(), values.end(), std::mt19937(12));
    for (std::size_t i = 0; i < values.size(); ++i) {
        Sample s;
        s.t = i;
        s.out = static_cast<float>(values[i]);
        add(s);
    }
    // The median is index 300 / 2 = 150. For p95 the last index is scaled, 0.95 * 299 = 284.05,
    // rounded to 284; scaling the count would give 285.
    EXPECT_EQ(line_starting("Ausgabe fps"),
              "Ausgabe fps      min     0.0 · median   150.0 · p95   284.0 · max   299.0\n");
    EXPECT_NE(report_text().find("\n## Zusammenfassung (300 s)\n"), std::string::npos);
}

TEST_F(ReportTest, SummarySortsByTotalOrderWithNanAtTheTop) {
    // A plain < is no valid sort order once NaN is in the list, since NaN compares false with
    // everything, and it treats -0 and 0 as equal. The total order gives each of them a fixed
    // place, and the minimum keeps its sign in print.
    for (float v : {3.0f, std::numeric_limits<float>::quiet_NaN(), -0.0f, 1.0f, 0.0f}) {
        Sample s;
        s.out = v;
        add(s);
    }
    // Sorted: -0, 0, 1, 3, NaN; the median is index 2, p95 index round(3.8) = 4.
    EXPECT_EQ(line_starting("Ausgabe fps"),
              "Ausgabe fps      min    -0.0 · median     1.0 · p95     NaN · max     NaN\n");
}

TEST_F(ReportTest, SentShareIsHundredWithoutCapturedFramesAndZeroWhenNoneWereSent) {
    struct Case {
        std::uint32_t in, sent;
        std::string expected;
    };
    // The first case would divide 0 by 0 and is defined as 100 %. With 25 captured and none sent
    // the division gives 0, and 2 of 3 is 66.67 %, shown as 66.7.
    const Case cases[] = {
        {0, 0,
         "Bilder           0 aufgenommen, 0 gesendet (100.0 %), 0 übersprungen (zu spät "
         "fertig), 0 verworfen (Prüfung zu lang)\n"},
        {25, 0,
         "Bilder           25 aufgenommen, 0 gesendet (0.0 %), 0 übersprungen (zu spät "
         "fertig), 0 verworfen (Prüfung zu lang)\n"},
        {3, 2,
         "Bilder           3 aufgenommen, 2 gesendet (66.7 %), 0 übersprungen (zu spät "
         "fertig), 0 verworfen (Prüfung zu lang)\n"},
    };
    for (const Case& c : cases) {
        // The summary adds up all samples, so leftovers would leak into the next case: the third
        // would show 25 + 3 = 28 captured.
        shared_.samples()->clear();
        Sample s;
        s.in = c.in;
        s.sent = c.sent;
        add(s);
        EXPECT_EQ(line_starting("Bilder "), c.expected) << c.in << " " << c.sent;
    }
}

TEST_F(ReportTest, HistoryCellsKeepTheirWidthsAndWideValuesAreWrittenWhole) {
    // Every row below is t, the six timing columns, ingest and render, busy, the eight check
    // timings, the twelve counts, cpu, syscpu and ram.
    struct Case {
        const char* what;
        // A plain function pointer is enough, since the lambdas below capture nothing. Each one
        // changes a zeroed Sample, so the row differs from the all-zero row only in the columns it
        // sets.
        void (*set)(Sample&);
        std::string row;
    };
    // Widths are minimums. A value that does not fit is written in full and pushes the rest of its
    // row to the right: 12345 in pend takes five places where four are planned, and no digit is
    // cut.
    const Case cases[] = {
        {"all zero", [](Sample&) {},
         "    0    0.0    0.0     0.0     0.0    0.0    0.0    0.00    0.00     0% "
         "    0.0    0.0     0.0     0.0   0.0   0.0   0.0   0.0 "
         "    0    0     0     0    0     0    0    0    0    0    0    0 "
         "    0%     0%       0\n"},
        {"t wider than five", [](Sample& s) { s.t = 123456; },
         "123456    0.0    0.0     0.0     0.0    0.0    0.0    0.00    0.00     0% "
         "    0.0    0.0     0.0     0.0   0.0   0.0   0.0   0.0 "
         "    0    0     0     0    0     0    0    0    0    0    0    0 "
         "    0%     0%       0\n"},
        {"busy at its cap", [](Sample& s) { s.busy = 100; },
         "    0    0.0    0.0     0.0     0.0    0.0    0.0    0.00    0.00   100% "
         "    0.0    0.0     0.0     0.0   0.0   0.0   0.0   0.0 "
         "    0    0     0     0    0     0    0    0    0    0    0    0 "
         "    0%     0%       0\n"},
        {"process CPU over many cores, wider than its column",
         [](Sample& s) {
             // Printed without decimals as 123456%, seven characters in a column of six.
             s.cpu = 123456.4f;
             s.syscpu = 99.5f;  // exactly half: rounds to the even 100
         },
         "    0    0.0    0.0     0.0     0.0    0.0    0.0    0.00    0.00     0% "
         "    0.0    0.0     0.0     0.0   0.0   0.0   0.0   0.0 "
         "    0    0     0     0    0     0    0    0    0    0    0    0 "
         "123456%   100%       0\n"},
        {"pending queue wider than four", [](Sample& s) { s.pend = 12345; },
         "    0    0.0    0.0     0.0     0.0    0.0    0.0    0.00    0.00     0% "
         "    0.0    0.0     0.0     0.0   0.0   0.0   0.0   0.0 "
         "    0    0     0     0    0     0    0    0    0    0 12345    0 "
         "    0%     0%       0\n"},
        {"ram without decimals", [](Sample& s) { s.ram = 1234.6f; },
         "    0    0.0    0.0     0.0     0.0    0.0    0.0    0.00    0.00     0% "
         "    0.0    0.0     0.0     0.0   0.0   0.0   0.0   0.0 "
         "    0    0     0     0    0     0    0    0    0    0    0    0 "
         "    0%     0%    1235\n"},
    };
    for (const Case& c : cases) {
        shared_.samples()->clear();
        Sample s;
        c.set(s);
        add(s);
        const std::string text = tail();
        // Takes everything after the column header up to the end of the report, so the match also
        // proves that the single row is the last thing in it.
        EXPECT_EQ(text.substr(text.find(kHistoryHeader) + kHistoryHeader.size()), c.row) << c.what;
    }
}

TEST_F(ReportTest, SettingsLoseTheTermsAndTheSourceButNothingElse) {
    struct Case {
        const char* what;
        std::optional<core::SourceId> source;
        std::size_t terms;
        // The source the report has to print. Whatever was chosen becomes display 0, and no source
        // stays no source, so a reader can still tell whether one was set.
        std::optional<core::SourceId> shown;
        std::string placeholder;
    };
    // Display 2 has to come out as display 0 too, so not even the number of a screen is passed on.
    // An empty list of terms also gets the placeholder, with a count of 0.
    const Case cases[] = {
        {"a window and eight terms", core::SourceId::window(77, "Firefox", "Bank — Konto"), 8,
         core::SourceId::display(0), "<8 Begriffe, nicht mitgeschrieben>"},
        {"a camera and no terms", core::SourceId::camera("usb-0000:00:14.0-1 Cam"), 0,
         core::SourceId::display(0), "<0 Begriffe, nicht mitgeschrieben>"},
        {"display 2", core::SourceId::display(2), 1, core::SourceId::display(0),
         "<1 Begriffe, nicht mitgeschrieben>"},
        {"no source", std::nullopt, 3, std::nullopt, "<3 Begriffe, nicht mitgeschrieben>"},
    };
    for (const Case& c : cases) {
        core::Settings settings;
        settings.source = c.source;
        for (std::size_t i = 0; i < c.terms; ++i)
            settings.text_terms.push_back("Name" + std::to_string(i));
        settings.hold_ms = 900;
        settings.threshold = 0.45f;

        // Copied after hold_ms and threshold are set, so source and terms are the only fields in
        // which the expected settings differ from those handed to the report.
        core::Settings expected = settings;
        expected.source = c.shown;
        expected.text_terms = {c.placeholder};
        const std::string section = settings_section(settings);
        // Both sides use the multi-line layout, so this compares the settings as a whole and not
        // the fixed text of that layout.
        EXPECT_EQ(section, core::debug_text(expected, true)) << c.what;
        // Looks for the first term by itself, wherever in the section it might stand. With no
        // terms this holds anyway.
        EXPECT_EQ(section.find("Name0"), std::string::npos) << c.what;
    }
}

TEST_F(ReportTest, EightTermsShowAsAListWithOnePlaceholder) {
    core::Settings settings;
    settings.text_terms = {"a", "b", "c", "d", "e", "f", "g", "h"};
    settings.source = core::SourceId::window(5, "App", "Titel");
    // The test before this one builds its expected text with debug_text; here the text is spelled
    // out, so a change of layout is noticed as well.
    const std::string section = settings_section(settings);
    EXPECT_NE(section.find("    text_terms: [\n"
                           "        \"<8 Begriffe, nicht mitgeschrieben>\",\n"
                           "    ],\n"),
              std::string::npos)
        << section;
    // The window with its number, app and title has become Display(0), nested one level deeper
    // inside Some.
    EXPECT_NE(section.find("    source: Some(\n"
                           "        Display(\n"
                           "            0,\n"
                           "        ),\n"
                           "    ),\n"),
              std::string::npos)
        << section;
}

}  // namespace
}  // namespace kestrovane::engine::insights
