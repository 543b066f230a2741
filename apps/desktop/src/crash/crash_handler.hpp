#pragma once

// The crash report. Whatever ends the program abnormally (core::panic, an exception nobody caught,
// a fatal signal) leaves "crash.log" in the settings folder and the same text in the log, then
// lets the program end the way it would have without us (the previous handler, or the default
// action: a core dump where the system keeps them).
//
// The text is written once per process: a second crashing thread, or the abort() that follows a
// panic, waits for the first report to be complete and then ends the process without writing.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace kestrovane::crash {

// Installs the handlers on the calling thread, which must be the main thread (it also gets an
// alternate signal stack so a stack overflow is still reported). Call once, after logging is set
// up.
void install(const std::filesystem::path& settings_folder);

// The report: "Kestrovane <version> · Unix-Zeit <secs>\nPANIC in Thread '<thread>':
// <description>\n<backtrace>\n".
[[nodiscard]] std::string crash_text(std::int64_t unix_seconds, std::string_view thread,
                                     std::string_view description, std::string_view backtrace);

// The crashing thread's name for the report: "main", the full name core gave it, or "?".
// Async-signal-safe.
[[nodiscard]] const char* thread_label() noexcept;

}  // namespace kestrovane::crash
