#pragma once
// CPU time of processes, for the benchmarks that report where the time goes.

#include <sys/types.h>

#include <string>

#include "kestrovane/core/system_stats.hpp"

namespace kestrovane::bench {

// CPU time (user + system) of a process, in seconds; 0 when it cannot be read.
inline double process_cpu(pid_t pid) {
    const auto times = core::read_task_stat("/proc/" + std::to_string(pid) + "/stat");
    return times ? times->cpu_seconds() : 0;
}

}  // namespace kestrovane::bench
