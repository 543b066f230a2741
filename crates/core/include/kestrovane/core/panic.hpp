#pragma once

// Ending the program on a fault it cannot continue from. panic() hands a description (where and
// what) to the process's crash handler, which writes the crash report, then aborts; nothing
// catches it. Without a handler the description goes to standard error.

#include <source_location>
#include <string>
#include <string_view>

namespace kestrovane::core {

// Receives "<file>:<line>:<column>: <message>" on the panicking thread, before the abort.
using PanicHook = void (*)(std::string_view description) noexcept;

// Installs the hook panic() calls; returns the one installed before. Thread-safe.
PanicHook set_panic_hook(PanicHook hook) noexcept;

[[noreturn]] void panic(std::string_view message,
                        std::source_location where = std::source_location::current()) noexcept;

// The description panic() hands on.
[[nodiscard]] std::string panic_description(std::string_view message,
                                            const std::source_location& where);

}  // namespace kestrovane::core
