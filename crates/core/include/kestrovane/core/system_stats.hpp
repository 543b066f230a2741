#pragma once

// CPU and memory figures of processes and of the whole machine, read from /proc. Usage figures
// are differences between two reads, so the first read of anything gives 0 %.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "kestrovane/core/clock.hpp"

namespace kestrovane::core {

// What one line of /proc/<pid>/stat (or of a thread's .../task/<tid>/stat) says about CPU time.
struct TaskStat {
    std::string comm;             // the name between the brackets
    std::uint64_t cpu_ticks = 0;  // user + system time in clock ticks

    [[nodiscard]] double cpu_seconds() const;
};

// The name may hold blanks and brackets itself, so the fields are counted from its last ")".
[[nodiscard]] std::optional<TaskStat> parse_task_stat(std::string_view line);
[[nodiscard]] std::optional<TaskStat> read_task_stat(const std::filesystem::path& stat_file);

// Resident memory in bytes from the text of /proc/<pid>/statm (its second field, in pages).
[[nodiscard]] std::optional<std::uint64_t> parse_statm_resident(std::string_view text);

// The machine's summed CPU time from the "cpu" line of /proc/stat, in clock ticks.
struct CpuTicks {
    std::uint64_t idle = 0;   // idle and waiting for I/O
    std::uint64_t total = 0;  // all states up to steal (guest time is already inside user)
};
[[nodiscard]] std::optional<CpuTicks> parse_cpu_line(std::string_view proc_stat);

// Keeps the previous reads so that each refresh yields the usage since the one before.
class SystemStats {
public:
    struct Process {
        float cpu_percent = 0;  // of one core, so above 100 when several cores are busy
        std::uint64_t resident_bytes = 0;
    };

    // Reads this one process again; one that cannot be read (it ended) is forgotten.
    void refresh_process(pid_t pid);
    // The figures of the last refresh, or nothing when the process was not found.
    [[nodiscard]] std::optional<Process> process(pid_t pid) const;

    void refresh_cpu();
    // Percent of all cores busy between the last two refreshes; 0 before the second.
    [[nodiscard]] float global_cpu() const { return global_cpu_; }

private:
    struct Seen {
        Instant at;
        std::uint64_t ticks = 0;
        Process figures;
    };
    std::unordered_map<pid_t, Seen> processes_;
    std::optional<CpuTicks> last_cpu_;
    float global_cpu_ = 0;
};

}  // namespace kestrovane::core
