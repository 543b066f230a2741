#pragma once

#include <spdlog/spdlog.h>

#include <memory>

namespace kestrovane::camera_service {

// The service's own log target; goes to standard error (the journal when run as a user unit)
// unless the hosting program registered a logger of that name first.
std::shared_ptr<spdlog::logger> service_log();

}  // namespace kestrovane::camera_service
