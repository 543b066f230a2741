/*
 * Hands out one process-wide stderr logger, looked up or created under a mutex, because spdlog
 * throws when two threads both register the same name.
 */
#include "log.hpp"

#include <spdlog/sinks/stdout_color_sinks.h>

#include <mutex>

namespace kestrovane::camera_service {

std::shared_ptr<spdlog::logger> service_log() {
    static std::mutex mutex;
    static std::shared_ptr<spdlog::logger> cached;
    std::lock_guard lock(mutex);
    if (cached) return cached;
    constexpr const char* kName = "kestrovane_camera_service";
    cached = spdlog::get(kName);
    if (!cached) {
        cached = spdlog::stderr_color_mt(kName);
    }
    return cached;
}

}  // namespace kestrovane::camera_service
