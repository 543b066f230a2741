// Text lookup runs for every visible text on every redraw; settings are parsed and written on
// every change. These show what each costs.

#include <benchmark/benchmark.h>

#include "kestrovane/core/i18n.hpp"
#include "kestrovane/core/settings.hpp"

namespace {

using namespace kestrovane::core;

void BM_TrEnglish(benchmark::State& state) {
    i18n::set_language(Language::English);
    for (auto _ : state) benchmark::DoNotOptimize(i18n::tr("Stream delay", "Stream-Verzögerung"));
}
BENCHMARK(BM_TrEnglish);

void BM_TrTableLanguage(benchmark::State& state) {
    // The chosen language outlives this function, so it is set here and put back to English at the
    // end; otherwise code that runs later would look its texts up in Japanese.
    i18n::set_language(Language::Japanese);
    benchmark::DoNotOptimize(i18n::tr("Stream delay", "Stream-Verzögerung"));  // builds the map
    for (auto _ : state) benchmark::DoNotOptimize(i18n::tr("Stream delay", "Stream-Verzögerung"));
    i18n::set_language(Language::English);
}
BENCHMARK(BM_TrTableLanguage);

void BM_TrMissingText(benchmark::State& state) {
    i18n::set_language(Language::Spanish);
    for (auto _ : state) benchmark::DoNotOptimize(i18n::tr("1920 × 1080", "1920 × 1080"));
    i18n::set_language(Language::English);
}
BENCHMARK(BM_TrMissingText);

void BM_ParseTable(benchmark::State& state) {
    // Fetched before the loop, so the time covers parsing alone.
    const auto text = i18n::table_text(Language::Hindi);
    for (auto _ : state) benchmark::DoNotOptimize(i18n::parse_table(text));
    // Iterations times the size of the table text gives the total bytes parsed, which the library
    // turns into a throughput figure.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseTable);

// Shared by both settings benchmarks: a window source, a list of terms and a path give the writer
// and the parser strings and an array to handle, while every other field keeps its default.
Settings busy_settings() {
    Settings s;
    s.source = SourceId::window(42, "Game", "Main window");
    s.text_terms = {"Alice Example", "Main Street 5", "alice@example.org"};
    s.censor_image = "/home/streamer/.config/Kestrovane/censor-image-1700000000.png";
    return s;
}

void BM_SettingsToToml(benchmark::State& state) {
    const Settings s = busy_settings();
    for (auto _ : state) benchmark::DoNotOptimize(to_toml(s));
}
BENCHMARK(BM_SettingsToToml);

void BM_SettingsFromToml(benchmark::State& state) {
    // Written once up front, so the loop times only the way back from text to settings.
    const std::string text = to_toml(busy_settings()).value();
    for (auto _ : state) benchmark::DoNotOptimize(from_toml(text));
}
BENCHMARK(BM_SettingsFromToml);

}  // namespace

BENCHMARK_MAIN();
