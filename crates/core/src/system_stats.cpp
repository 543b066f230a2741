/*
 * Measures the CPU use and resident memory of single processes, and the CPU load of the whole
 * machine, from the text files under /proc. The parse functions work on text alone, while the
 * refresh methods read the files, hand the text to them and store the outcome. CPU percentages
 * come from the difference between two readings, so the first refresh only sets a baseline. Asking
 * for a process returns the figures of its last refresh and reads nothing.
 */
#include "kestrovane/core/system_stats.hpp"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <string>

namespace kestrovane::core {
namespace {

// Reads up to the end of the stream instead of asking for a size first, since files under /proc
// commonly report a size of zero. An empty file gives an empty string, not nullopt.
std::optional<std::string> read_text(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), {});
    if (in.bad()) return std::nullopt;
    return text;
}

// The next blank-separated unsigned number of `rest`, which is advanced past it.
std::optional<std::uint64_t> next_number(std::string_view& rest) {
    // from_chars does not skip blanks itself, so they are removed first. A sign, a letter or a
    // value beyond 64 bits then makes it fail.
    const auto start = rest.find_first_not_of(" \t\n");
    if (start == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(start);
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    if (ec != std::errc()) return std::nullopt;
    rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
    return value;
}

// Skips one blank-separated field of any kind.
bool skip_field(std::string_view& rest) {
    const auto start = rest.find_first_not_of(" \t\n");
    if (start == std::string_view::npos) return false;
    rest.remove_prefix(start);
    // The last field has no blank after it; std::min turns the resulting npos into the remaining
    // length.
    rest.remove_prefix(std::min(rest.find_first_of(" \t\n"), rest.size()));
    return true;
}

double ticks_per_second() {
    static const double kTicks = static_cast<double>(::sysconf(_SC_CLK_TCK));
    return kTicks;
}

}  // namespace

// At 100 ticks per second, 250 ticks are 2.5 seconds.
double TaskStat::cpu_seconds() const { return static_cast<double>(cpu_ticks) / ticks_per_second(); }

std::optional<TaskStat> parse_task_stat(std::string_view line) {
    const auto open = line.find('(');
    // The name may itself contain blanks and parentheses, so it ends at the last closing one: "7
    // (a) b) S" gives "a) b".
    const auto close = line.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        return std::nullopt;
    TaskStat out;
    out.comm = std::string(line.substr(open + 1, close - open - 1));
    // After the name: field 3 (state) to 13 are skipped, 14 is utime, 15 stime.
    std::string_view rest = line.substr(close + 1);
    for (int field = 3; field <= 13; ++field)
        if (!skip_field(rest)) return std::nullopt;
    // Both calls advance rest, so their order decides which number is which.
    const auto utime = next_number(rest);
    const auto stime = next_number(rest);
    if (!utime || !stime) return std::nullopt;
    out.cpu_ticks = *utime + *stime;
    return out;
}

std::optional<TaskStat> read_task_stat(const std::filesystem::path& stat_file) {
    const auto text = read_text(stat_file);
    if (!text) return std::nullopt;
    return parse_task_stat(*text);
}

// The first number, the total size, is only stepped over; the second counts resident pages. With
// 4096-byte pages, "5000 300" gives 1228800 bytes.
std::optional<std::uint64_t> parse_statm_resident(std::string_view text) {
    if (!next_number(text)) return std::nullopt;
    const auto pages = next_number(text);
    if (!pages) return std::nullopt;
    return *pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

std::optional<CpuTicks> parse_cpu_line(std::string_view proc_stat) {
    // The blank after cpu tells the line for all processors from those of single ones, such as
    // cpu0.
    if (!proc_stat.starts_with("cpu ")) return std::nullopt;
    std::string_view rest = proc_stat.substr(3);
    // user nice system idle iowait irq softirq steal; guest and guest_nice are counted in user.
    std::uint64_t fields[8] = {};
    for (auto& f : fields) {
        const auto value = next_number(rest);
        if (!value) return std::nullopt;
        f = *value;
    }
    CpuTicks out;
    // Waiting for I/O counts as idle time here, and the total includes both.
    out.idle = fields[3] + fields[4];
    for (auto f : fields) out.total += f;
    return out;
}

void SystemStats::refresh_process(pid_t pid) {
    const std::filesystem::path dir = "/proc/" + std::to_string(pid);
    const auto stat = read_task_stat(dir / "stat");
    const auto statm = read_text(dir / "statm");
    const auto resident = statm ? parse_statm_resident(*statm) : std::nullopt;
    // Both files must be readable and parse. Otherwise the entry goes, so an ended process leaves
    // no old figures behind.
    if (!stat || !resident) {
        processes_.erase(pid);
        return;
    }
    const Instant now = Clock::now();
    Seen seen{now, stat->cpu_ticks, {0.0f, *resident}};
    if (const auto it = processes_.find(pid); it != processes_.end()) {
        const double wall = std::chrono::duration<double>(now - it->second.at).count();
        // A lower tick count can occur when the pid now belongs to another process; the unsigned
        // subtraction would wrap. CPU use then stays at 0.
        if (wall > 0 && stat->cpu_ticks >= it->second.ticks) {
            const double cpu =
                static_cast<double>(stat->cpu_ticks - it->second.ticks) / ticks_per_second();
            // Relative to one processor, so several busy threads can exceed 100: 3 CPU seconds
            // within 2 seconds give 150.
            seen.figures.cpu_percent = static_cast<float>(cpu / wall * 100.0);
        }
    }
    processes_[pid] = seen;
}

std::optional<SystemStats::Process> SystemStats::process(pid_t pid) const {
    const auto it = processes_.find(pid);
    if (it == processes_.end()) return std::nullopt;
    return it->second.figures;
}

void SystemStats::refresh_cpu() {
    const auto text = read_text("/proc/stat");
    const auto now = text ? parse_cpu_line(*text) : std::nullopt;
    if (!now) return;
    // A growing total rules out division by zero, and the idle test keeps the unsigned difference
    // from wrapping. With total up by 400 and idle by 300, the load is 25.
    if (last_cpu_ && now->total > last_cpu_->total && now->idle >= last_cpu_->idle) {
        const auto total = static_cast<double>(now->total - last_cpu_->total);
        const auto idle = static_cast<double>(now->idle - last_cpu_->idle);
        global_cpu_ = static_cast<float>(std::clamp((total - idle) / total * 100.0, 0.0, 100.0));
    }
    // Replaced even when no load was computed, so the next refresh compares against the newest
    // reading.
    last_cpu_ = now;
}

}  // namespace kestrovane::core
