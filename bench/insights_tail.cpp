// The tail of a log for the insights file. A debug-level log can grow to several GB in one run;
// the tail is read from the file's end, so the time and the memory follow the lines kept, not the
// file's size. The sparse files here are cheap to make and cost the same to read from the end.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "insights/tail_lines.hpp"
#include "kestrovane/core/unique_fd.hpp"

namespace {

namespace fs = std::filesystem;

// A file of `size` bytes: a hole, then 1000 log lines of about 120 bytes at its end.
fs::path make_log(off_t size) {
    const fs::path path =
        fs::temp_directory_path() /
        ("kv-bench-tail-" + std::to_string(::getpid()) + "-" + std::to_string(size) + ".log");
    std::string lines;
    for (int i = 0; i < 1000; ++i)
        lines += "2026-12-18T02:53:42.123Z debug kestrovane::engine frame " + std::to_string(i) +
                 " scanned in 4.2 ms, 0 regions, delay queue 12 of 90 frames\n";
    kestrovane::core::UniqueFd fd(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd ||
        ::pwrite(fd.get(), lines.data(), lines.size(), size - static_cast<off_t>(lines.size())) < 0)
        std::abort();
    return path;
}

long peak_rss_kib() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void BM_TailOfLog(benchmark::State& state) {
    const off_t size = static_cast<off_t>(state.range(0)) << 20;
    const fs::path path = make_log(size);
    const long rss_before = peak_rss_kib();
    std::size_t kept = 0;
    for (auto _ : state) {
        const std::string tail = kestrovane::insights::tail_lines(path, 400);
        kept = tail.size();
        benchmark::DoNotOptimize(tail.data());
    }
    state.counters["kept_bytes"] = static_cast<double>(kept);
    state.counters["peak_rss_growth_kib"] = static_cast<double>(peak_rss_kib() - rss_before);
    fs::remove(path);
}
// 1 MiB, 1 GiB and 8 GiB files.
BENCHMARK(BM_TailOfLog)->Arg(1)->Arg(1024)->Arg(8192)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
