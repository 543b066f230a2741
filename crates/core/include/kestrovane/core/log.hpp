#pragma once

// Logging through spdlog with one logger per target ("kestrovane_engine::detector", ...).
// The level filter comes from SPDLOG_LEVEL ("info,kestrovane_engine=debug"); a target's level is
// the one given for the longest configured name that is the target itself or a "::" prefix of it,
// else the default level (info unless SPDLOG_LEVEL names a bare level).
// Every line carries time, level, target, source file and line, and the message.

#include <memory>
#include <string>
#include <string_view>

#include <spdlog/spdlog.h>

namespace kestrovane::core::log {

// The logger for a target, created on first use with the shared sinks.
[[nodiscard]] std::shared_ptr<spdlog::logger> logger(std::string_view target);

// Adds a sink (the app's log file, a test's capture) to every logger, present and future.
void add_sink(spdlog::sink_ptr sink);
// Removes a sink added with add_sink.
void remove_sink(const spdlog::sink_ptr& sink);

// The level a target gets under a filter text in SPDLOG_LEVEL's form.
[[nodiscard]] spdlog::level::level_enum level_for(std::string_view filter, std::string_view target);

// The pattern every sink uses.
inline constexpr const char* kPattern = "%Y-%m-%dT%H:%M:%S.%f %l %n %g:%# %v";

}  // namespace kestrovane::core::log

#define KV_LOG(level, target, ...) \
    SPDLOG_LOGGER_CALL(::kestrovane::core::log::logger(target), level, __VA_ARGS__)
#define KV_ERROR(target, ...) KV_LOG(::spdlog::level::err, target, __VA_ARGS__)
#define KV_WARN(target, ...) KV_LOG(::spdlog::level::warn, target, __VA_ARGS__)
#define KV_INFO(target, ...) KV_LOG(::spdlog::level::info, target, __VA_ARGS__)
#define KV_DEBUG(target, ...) KV_LOG(::spdlog::level::debug, target, __VA_ARGS__)
#define KV_TRACE(target, ...) KV_LOG(::spdlog::level::trace, target, __VA_ARGS__)
