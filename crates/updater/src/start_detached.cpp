#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kestrovane/updater/install.hpp"

namespace kestrovane::updater {

core::Result<void> start_detached(const std::vector<std::string>& argv) {
    const auto fail = [](int error) { return core::fail(std::strerror(error)); };
    if (argv.empty()) return fail(EINVAL);
    // The program only runs after we are gone, so its absence is caught here or not at all.
    if (::access(argv.front().c_str(), X_OK) != 0) return fail(errno);

    // Everything the children touch is made before fork: after it only async-signal-safe calls.
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    const pid_t middle = ::fork();
    if (middle < 0) return fail(errno);
    if (middle == 0) {
        // The middle child exits at once, so the program is adopted by init and never waits as a
        // zombie for this process to reap it.
        const pid_t program = ::fork();
        if (program < 0) ::_exit(errno);  // the error number travels back as the exit status
        if (program == 0) {
            timespec delay{.tv_sec = 1, .tv_nsec = 0};
            while (::nanosleep(&delay, &delay) != 0 && errno == EINTR) {}
            ::execv(args.front(), args.data());
            ::_exit(127);
        }
        ::_exit(0);
    }
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0) {
        if (errno != EINTR) return fail(errno);
    }
    if (!WIFEXITED(status)) return fail(ECHILD);
    if (WEXITSTATUS(status) != 0) return fail(WEXITSTATUS(status));
    return {};
}

}  // namespace kestrovane::updater
