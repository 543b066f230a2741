/*
 * Ends the process with a message that names the source location. An installed hook receives the
 * text; without one it goes to standard error. Either way abort follows, even when the hook
 * returns.
 */
#include "kestrovane/core/panic.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include <fmt/format.h>

namespace kestrovane::core {
namespace {

std::atomic<PanicHook> g_hook{nullptr};

}  // namespace

PanicHook set_panic_hook(PanicHook hook) noexcept {
    // Returns the previous hook so the caller can restore it. The release half pairs with the
    // acquire load in panic, so data prepared before the call is visible to the hook.
    return g_hook.exchange(hook, std::memory_order_acq_rel);
}

std::string panic_description(std::string_view message, const std::source_location& where) {
    return fmt::format("{}:{}:{}: {}", where.file_name(), where.line(), where.column(), message);
}

void panic(std::string_view message, std::source_location where) noexcept {
    std::string description;
    try {
        description = panic_description(message, where);
    } catch (...) {
        description.clear();  // out of memory: the location alone is better than nothing
    }
    if (PanicHook hook = g_hook.load(std::memory_order_acquire)) {
        hook(description.empty() ? std::string_view(where.file_name()) : description);
    } else {
        description += '\n';
        [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, description.data(), description.size());
    }
    std::abort();
}

}  // namespace kestrovane::core
