#pragma once
// CPU time of processes and threads, read from /proc, for the benchmarks that report where the
// time goes.

#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>

namespace kestrovane::bench {

// CPU time (user + system) in seconds from a /proc stat line, and the name between its brackets.
struct TaskTimes {
    std::string comm;
    double cpu = 0;
};

inline std::optional<TaskTimes> read_stat(const std::filesystem::path& stat) {
    std::ifstream in(stat);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    const auto open = text.find('(');
    const auto close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return {};
    TaskTimes out;
    out.comm = text.substr(open + 1, close - open - 1);
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    out.cpu = static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    return out;
}

// CPU time (user + system) of a process, in seconds; 0 when it cannot be read.
inline double process_cpu(pid_t pid) {
    const auto times = read_stat("/proc/" + std::to_string(pid) + "/stat");
    return times ? times->cpu : 0;
}

}  // namespace kestrovane::bench
