#pragma once
// CPU time of processes, for the benchmarks that report where the time goes.

#include <sys/types.h>
#include <time.h>

#include <string>

#include "kestrovane/core/system_stats.hpp"

namespace kestrovane::bench {

// CPU time (user + system) of a process, in seconds; 0 when it cannot be read.
inline double process_cpu(pid_t pid) {
    const auto times = core::read_task_stat("/proc/" + std::to_string(pid) + "/stat");
    return times ? times->cpu_seconds() : 0;
}

// CPU time of this process, every thread, in seconds.
inline double own_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace kestrovane::bench
