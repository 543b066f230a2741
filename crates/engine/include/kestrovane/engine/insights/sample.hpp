#pragma once

// One second of engine numbers, as the insights report's history prints it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string_view>

namespace kestrovane::engine::insights {

// Fields in the order of the report's history columns; the comment gives the column name where
// it differs from the field's.
struct Sample {
    std::uint64_t t = 0;  // whole seconds since the recorder started
    float out = 0;
    float cap = 0;
    float lat = 0;
    float latmax = 0;
    float pace = 0;
    float gap = 0;
    float ingest = 0;  // mean intake time, ms
    float render = 0;  // mean render time, ms
    float busy = 0;    // percent of the second the engine thread worked, at most 100
    float nudenet = 0;
    float scans = 0;  // "scan/s"
    float scene = 0;
    float text = 0;
    float tinf = 0;
    float tcpu = 0;
    float tread = 0;
    float tin = 0;
    std::uint64_t lines = 0;
    std::uint64_t read = 0;
    std::uint64_t fsafe = 0;
    std::uint32_t dense = 0;
    std::uint32_t ovfl = 0;
    std::uint64_t scrop = 0;
    std::uint32_t in = 0;
    std::uint32_t sent = 0;
    std::uint32_t skip = 0;
    std::uint32_t drop = 0;
    std::uint64_t pend = 0;
    std::uint64_t reg = 0;
    float cpu = 0;     // this process, percent of one core
    float syscpu = 0;  // the whole machine, percent
    float ram = 0;     // this process's resident memory, MiB
};

// A float column of Sample with the label its summary line carries.
struct SummaryColumn {
    std::string_view label;
    float Sample::*value;
};

// The twenty float columns in the order of the report's summary.
inline constexpr std::array<SummaryColumn, 20> kSummaryColumns = {{
    {"Ausgabe fps", &Sample::out},     {"Aufnahme fps", &Sample::cap},
    {"Latenz ms", &Sample::lat},       {"Latenz max ms", &Sample::latmax},
    {"Takt ms", &Sample::pace},        {"Lücke max ms", &Sample::gap},
    {"Ingest ms", &Sample::ingest},    {"Render ms", &Sample::render},
    {"Engine busy %", &Sample::busy},  {"NudeNet ms", &Sample::nudenet},
    {"Scans/s", &Sample::scans},       {"Szene ms", &Sample::scene},
    {"Text ms", &Sample::text},        {"· Erkennung ms", &Sample::tinf},
    {"· CPU ms", &Sample::tcpu},       {"· Lesen ms", &Sample::tread},
    {"· Eingaben ms", &Sample::tin},   {"CPU Prozess %", &Sample::cpu},
    {"CPU System %", &Sample::syscpu}, {"RAM MB", &Sample::ram},
}};

// Five minutes at one sample a second.
inline constexpr std::size_t kKeptSamples = 300;

// Appends at the back and drops the oldest beyond kKeptSamples.
inline void keep_sample(std::deque<Sample>& samples, const Sample& sample) {
    samples.push_back(sample);
    while (samples.size() > kKeptSamples) samples.pop_front();
}

}  // namespace kestrovane::engine::insights
