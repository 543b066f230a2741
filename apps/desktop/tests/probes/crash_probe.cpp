// Crashes on purpose, the way the crash tests ask: crash_probe <settings folder> <how>.
// Logging and the crash handler are set up as the program sets them up.
#include <sys/mman.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "crash/crash_handler.hpp"
#include "kestrovane/core/panic.hpp"
#include "kestrovane/core/thread.hpp"
#include "shell/logging.hpp"

namespace {

// Maps one page with no access rights and writes to it, so the write ends in a segmentation fault.
// The volatile keeps the compiler from dropping a store whose value is never read.
void touch_a_page_we_may_not() {
    void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<volatile int*>(page) = 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: crash_probe <folder> <how>\n", stderr);
        return 2;
    }
    namespace core = kestrovane::core;
    kestrovane::shell::setup_logging(argv[1]);
    kestrovane::crash::install(argv[1]);
    const std::string_view how = argv[2];
    if (how == "panic-main") core::panic("Fenster: kaputt");
    if (how == "panic-named") {
        auto thread = core::spawn_named("kestrovane-engine", [] { core::panic("Motor steht"); });
        // Main has to wait here: returning from main would end the process while the thread is
        // still crashing. If the thread could not be started, the probe runs on and exits with 3.
        if (thread) thread->join();
    }
    if (how == "panic-plain") std::thread([] { core::panic("namenlos"); }).join();
    if (how == "exception") throw std::runtime_error("nicht gefangen");
    // An int has no what(), so this exception carries no message text to report.
    if (how == "exception-other") throw 42;
    if (how == "segv") touch_a_page_we_may_not();
    if (how == "segv-named") {
        auto thread = core::spawn_named("kestrovane-text-read", [] { touch_a_page_we_may_not(); });
        if (thread) thread->join();
    }
    std::fputs("crash_probe: did not crash\n", stderr);
    return 3;
}
