#pragma once

// Logging through spdlog with one logger per target ("kestrovane_engine::detector", ...).
// The level filter comes from SPDLOG_LEVEL ("info,kestrovane_engine=debug"); a target's level is
// the one given for the longest configured name that is the target itself or a "::" prefix of it,
// else the default level (info unless SPDLOG_LEVEL names a bare level).
// Every line carries time, level, target, source file and line, and the message.
//
// A line that its target's level filters out costs one relaxed atomic load: each call site looks
// its logger up once and keeps it (loggers live as long as the process), and the level is tested
// before any argument is evaluated. So a call site's target must be the same on every pass (a
// constant, as every target of the system is).

#include <memory>
#include <string>
#include <string_view>

#include <spdlog/spdlog.h>

#include "kestrovane/core/unique_fd.hpp"

namespace kestrovane::core::log {

// The logger for a target, created on first use with the shared sinks.
[[nodiscard]] std::shared_ptr<spdlog::logger> logger(std::string_view target);

// Adds a sink (the app's log file, a test's capture) to every logger, present and future.
void add_sink(spdlog::sink_ptr sink);
// Removes a sink added with add_sink.
void remove_sink(const spdlog::sink_ptr& sink);

// Makes `sink` the program's output in place of standard error; sinks added with add_sink stay.
void set_output(spdlog::sink_ptr sink);

// The filter used while SPDLOG_LEVEL is unset (in its form, "info,qt::qpa=warn"); loggers made
// before the call get their level again. With SPDLOG_LEVEL set this changes nothing.
void set_default_filter(std::string_view filter);

// A sink that writes each formatted line to `fd` with one write(2): a line is in the file as soon
// as it is logged, so nothing is lost when the process dies right after, and a crash report can
// append to the same file without tearing a line.
[[nodiscard]] spdlog::sink_ptr make_fd_sink(UniqueFd fd);

// The descriptor of the fd sink that is the output (set_output), or -1. Async-signal-safe: a
// crash handler writes its report there.
[[nodiscard]] int output_fd();

// The level a target gets under a filter text in SPDLOG_LEVEL's form.
[[nodiscard]] spdlog::level::level_enum level_for(std::string_view filter, std::string_view target);

// One call site's logger, looked up on the site's first pass.
class CallSite {
public:
    explicit CallSite(std::string_view target) : logger_(logger(target).get()) {}
    [[nodiscard]] spdlog::logger& get() const { return *logger_; }

private:
    spdlog::logger* logger_;  // owned by the registry, which never drops a logger
};

// The pattern every sink uses.
inline constexpr const char* kPattern = "%Y-%m-%dT%H:%M:%S.%f %l %n %g:%# %v";

}  // namespace kestrovane::core::log

#define KV_LOG(level, target, ...)                                                            \
    do {                                                                                      \
        static const ::kestrovane::core::log::CallSite kv_log_site_{target};                  \
        if (kv_log_site_.get().should_log(level)) {                                           \
            kv_log_site_.get().log(::spdlog::source_loc{__FILE__, __LINE__, SPDLOG_FUNCTION}, \
                                   level, __VA_ARGS__);                                       \
        }                                                                                     \
    } while (false)
#define KV_ERROR(target, ...) KV_LOG(::spdlog::level::err, target, __VA_ARGS__)
#define KV_WARN(target, ...) KV_LOG(::spdlog::level::warn, target, __VA_ARGS__)
#define KV_INFO(target, ...) KV_LOG(::spdlog::level::info, target, __VA_ARGS__)
#define KV_DEBUG(target, ...) KV_LOG(::spdlog::level::debug, target, __VA_ARGS__)
#define KV_TRACE(target, ...) KV_LOG(::spdlog::level::trace, target, __VA_ARGS__)
