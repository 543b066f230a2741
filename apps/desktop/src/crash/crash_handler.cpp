/*
 * Reports a crash along two routes that share g_prepared and g_state. A fatal signal enters
 * on_signal, which formats into stack buffers and writes to descriptors directly; a panic or
 * std::terminate enters report, which builds a string with crash_text and may allocate. Both
 * routes start with claim_report and end with finish_report, so one report is written per process.
 * install has to fill g_prepared before it registers any handler, because the handlers only read
 * it.
 */
#include "crash/crash_handler.hpp"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "kestrovane/core/log.hpp"
#include "kestrovane/core/panic.hpp"
#include "kestrovane/core/thread.hpp"
#include "kestrovane/core/version.hpp"

namespace kestrovane::crash {
namespace {

constexpr const char* kTarget = "kestrovane";
// Deeper stacks are cut to their innermost 64 frames.
constexpr int kMaxFrames = 64;

struct FatalSignal {
    int number;
    const char* name;
};
constexpr std::array<FatalSignal, 5> kSignals{{
    {SIGSEGV, "SIGSEGV"},
    {SIGABRT, "SIGABRT"},
    {SIGBUS, "SIGBUS"},
    {SIGFPE, "SIGFPE"},
    {SIGILL, "SIGILL"},
}};

// Everything the signal path needs, prepared at install: it may not allocate or lock.
struct Prepared {
    // Stays unused while have_path is false; the report then goes to the log alone.
    char crash_path[4096] = {};
    bool have_path = false;
    char header[128] = {};  // "Kestrovane 0.1.14 · Unix-Zeit "
    std::size_t header_size = 0;
    spdlog::logger* logger = nullptr;  // the registry keeps it for the whole run
    std::array<struct sigaction, kSignals.size()> previous{};
    std::terminate_handler previous_terminate = nullptr;
};
Prepared g_prepared;

// 0: nothing reported yet; 1: a report is being written; 2: written.
std::atomic<int> g_state{0};

// The main thread's alternate signal stack (core's threads get their own).
alignas(16) char g_main_alt_stack[64 * 1024];

// --- async-signal-safe helpers -------------------------------------------------------------

void write_all(int fd, const char* data, std::size_t size) {
    // write() may take only part of the data, so the rest is retried, as is a call interrupted by
    // a signal. Any other error ends the output silently, since a crash handler has nobody to
    // tell.
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

void write_text(int fd, const char* text) { write_all(fd, text, std::strlen(text)); }

// Decimal digits of value into buf (at least 21 bytes); returns the text.
const char* decimal(std::int64_t value, char* buf, std::size_t size) {
    // Digits are filled in from the end backwards, so the result usually starts inside buf and
    // lives only as long as buf does. For 139 the loop stores 9, 3, 1 and returns "139".
    char* end = buf + size - 1;
    *end = '\0';
    char* p = end;
    std::uint64_t v = value < 0 ? 0 : static_cast<std::uint64_t>(value);
    // The body runs once even for zero, which gives "0"; negative values were turned into zero
    // above.
    do {
        *--p = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0 && p > buf);
    return p;
}

std::int64_t unix_seconds() {
    timespec now{};
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0 || now.tv_sec < 0) return 0;
    return now.tv_sec;
}

bool logging_errors() {
    // The signal path writes to the log's descriptor itself and so bypasses the logger's level
    // filter; this check applies it there too.
    return g_prepared.logger != nullptr && g_prepared.logger->should_log(spdlog::level::err);
}

// Takes the right to write the report. A thread that loses waits (bounded) until the winner is
// done, so the process does not end under a half-written report.
bool claim_report() {
    int expected = 0;
    // Only the change from 0 to 1 wins. When abort() follows a finished panic report, the state is
    // already 2: the exchange fails, the loop below ends at once and SIGABRT adds no second
    // report.
    if (g_state.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) return true;
    // At most 500 steps of 10 ms, about 5 seconds. The limit also frees a thread that faults
    // inside its own report and would otherwise wait for itself.
    for (int i = 0; i < 500 && g_state.load(std::memory_order_acquire) != 2; ++i) {
        const timespec step{0, 10'000'000};
        ::nanosleep(&step, nullptr);
    }
    return false;
}

void finish_report() { g_state.store(2, std::memory_order_release); }

// The report with the frames written straight from the stack walk.
void write_signal_report(int fd, const char* seconds, const char* thread, const char* description,
                         void* const* frames, int count) {
    // The pieces follow the same order as crash_text, so both routes give the same layout; a
    // change to one needs the same change in the other.
    write_all(fd, g_prepared.header, g_prepared.header_size);
    write_text(fd, seconds);
    write_text(fd, "\nPANIC in Thread '");
    write_text(fd, thread);
    write_text(fd, "': ");
    write_text(fd, description);
    write_text(fd, "\n");
    ::backtrace_symbols_fd(frames, count, fd);
    write_text(fd, "\n");
}

std::size_t signal_index(int number) {
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        if (kSignals[i].number == number) return i;
    }
    // The table size means "not found"; callers must compare before they index kSignals or
    // previous.
    return kSignals.size();
}

void on_signal(int number, siginfo_t*, void*) {
    const int saved_errno = errno;
    const std::size_t index = signal_index(number);
    if (index < kSignals.size() && claim_report()) {
        void* frames[kMaxFrames];
        // Walked once, so the log and the file show the same frames.
        const int count = ::backtrace(frames, kMaxFrames);
        char seconds_buf[24];
        const char* seconds = decimal(unix_seconds(), seconds_buf, sizeof seconds_buf);
        char number_buf[24];
        // Becomes for example "Signal SIGSEGV (11)". The longest name and number stay well below
        // 64 bytes, which the unchecked strcat calls rely on.
        char description[64] = "Signal ";
        std::strcat(description, kSignals[index].name);
        std::strcat(description, " (");
        std::strcat(description, decimal(number, number_buf, sizeof number_buf));
        std::strcat(description, ")");
        const char* thread = thread_label();

        if (logging_errors()) {
            const int log_fd = core::log::output_fd();
            // Without a log descriptor the report goes to standard error.
            write_signal_report(log_fd >= 0 ? log_fd : STDERR_FILENO, seconds, thread, description,
                                frames, count);
        }
        if (g_prepared.have_path) {
            const int fd =
                ::open(g_prepared.crash_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            if (fd >= 0) {
                write_signal_report(fd, seconds, thread, description, frames, count);
                ::close(fd);
            }
        }
        finish_report();
    }
    // What would have happened without us: the previous handler or the default action, once
    // this handler returns (the signal is blocked until then; a fault repeats its instruction).
    if (index < kSignals.size()) ::sigaction(number, &g_prepared.previous[index], nullptr);
    ::raise(number);
    errno = saved_errno;
}

// --- the panic and terminate paths (no signal context: formatting and spdlog are fine) ---------

std::string backtrace_text() {
    void* frames[kMaxFrames];
    const int count = ::backtrace(frames, kMaxFrames);
    std::string text;
    // backtrace_symbols returns one allocated block holding all the strings, so a single free
    // releases it and the strings must not be freed one by one.
    std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames, count),
                                                         &std::free);
    for (int i = 0; i < count; ++i) {
        if (symbols) {
            text += symbols.get()[i];
        } else {
            // With no memory for the symbols, each frame still gets a line, so the depth stays
            // visible.
            text += "?";
        }
        text += '\n';
    }
    return text;
}

void report(std::string_view description) noexcept {
    if (!claim_report()) return;
    try {
        const std::string text =
            crash_text(unix_seconds(), thread_label(), description, backtrace_text());
        // The text is passed as an argument, not as the format, so braces in a description or
        // symbol are printed as they are.
        if (logging_errors()) g_prepared.logger->error("{}", text);
        if (g_prepared.have_path) {
            const int fd =
                ::open(g_prepared.crash_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            if (fd >= 0) {
                write_all(fd, text.data(), text.size());
                ::close(fd);
            }
        }
    } catch (...) {
        // Out of memory while reporting: the abort that follows still ends the program.
    }
    // Placed after the catch so that it also runs when reporting failed; otherwise other crashing
    // threads would sit out their full wait.
    finish_report();
}

void on_panic(std::string_view description) noexcept { report(description); }

[[noreturn]] void on_terminate() noexcept {
    std::string description = "std::terminate";
    if (std::exception_ptr current = std::current_exception()) {
        try {
            // Rethrowing is the way to reach the exception's message: a std::runtime_error("x")
            // gives "std::terminate: x". Other exception types, or none at all, leave the plain
            // text.
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            description += ": ";
            description += e.what();
        } catch (...) {}
    }
    report(description);
    if (g_prepared.previous_terminate != nullptr) g_prepared.previous_terminate();
    // Reached when there is no previous handler or it returns; the SIGABRT then finds the report
    // already written.
    std::abort();
}

}  // namespace

const char* thread_label() noexcept {
    // On Linux the main thread's id equals the process id.
    if (::syscall(SYS_gettid) == ::getpid()) return "main";
    const char* name = core::thread_full_name();
    return name[0] != '\0' ? name : "?";
}

std::string crash_text(std::int64_t unix_seconds, std::string_view thread,
                       std::string_view description, std::string_view backtrace) {
    std::string text = "Kestrovane ";
    text += core::kVersion;
    text += " · Unix-Zeit ";
    // Negative times become 0, as in decimal on the signal path.
    text += std::to_string(unix_seconds < 0 ? 0 : unix_seconds);
    text += "\nPANIC in Thread '";
    text += thread;
    text += "': ";
    text += description;
    text += '\n';
    text += backtrace;
    text += '\n';
    return text;
}

void install(const std::filesystem::path& settings_folder) {
    Prepared& p = g_prepared;
    const std::string path = (settings_folder / "crash.log").string();
    // The path must fit with its terminator, and an embedded NUL would make open() see a shorter
    // path. If either check fails, no crash file is written.
    if (path.size() < sizeof p.crash_path && path.find('\0') == std::string::npos) {
        std::memcpy(p.crash_path, path.c_str(), path.size() + 1);
        p.have_path = true;
    }
    const std::string header = "Kestrovane " + std::string(core::kVersion) + " · Unix-Zeit ";
    // A longer header is cut to 127 bytes; its size is kept because write_all works by length, not
    // by terminator.
    p.header_size = std::min(header.size(), sizeof p.header - 1);
    std::memcpy(p.header, header.data(), p.header_size);
    p.logger = core::log::logger(kTarget).get();

    // The first stack walk loads the unwinder; a signal handler could not.
    void* warm_up[1];
    (void)::backtrace(warm_up, 1);

    // An alternate stack belongs to the calling thread only. After a stack overflow the handler
    // would have no room on the normal stack.
    stack_t alt{};
    alt.ss_sp = g_main_alt_stack;
    alt.ss_size = sizeof g_main_alt_stack;
    ::sigaltstack(&alt, nullptr);

    core::set_panic_hook(on_panic);
    p.previous_terminate = std::set_terminate(on_terminate);
    // previous[i] belongs to kSignals[i]; on_signal uses that shared index to restore the right
    // action.
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        struct sigaction action {};
        action.sa_sigaction = on_signal;
        // SA_ONSTACK has an effect only on threads that registered an alternate stack; others run
        // the handler on their normal one.
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        ::sigaction(kSignals[i].number, &action, &p.previous[i]);
    }
}

}  // namespace kestrovane::crash
