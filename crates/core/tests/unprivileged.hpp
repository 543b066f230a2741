#pragma once
// Root ignores permission bits, so a test of a folder the program may not write runs its check in
// a child process that, when the tests run as root, first drops to the user "nobody".

#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace kestrovane::core::testing {

// The child's exit status when it could not give up root.
inline constexpr int kCouldNotDropRoot = 125;

// Runs check in a child process and returns what it returned (0 to 124); kCouldNotDropRoot, or -1
// when the child did not exit normally.
inline int run_unprivileged(const std::function<int()>& check) {
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        constexpr uid_t kNobody = 65534;
        if (::geteuid() == 0 && (::setresgid(kNobody, kNobody, kNobody) != 0 ||
                                 ::setresuid(kNobody, kNobody, kNobody) != 0)) {
            ::_exit(kCouldNotDropRoot);
        }
        ::_exit(check());
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace kestrovane::core::testing
