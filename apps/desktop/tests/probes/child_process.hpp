#pragma once
// Starts one of the program's binaries as a child with a chosen environment and waits for it, for
// the tests that check what a whole process does (start-up, crash reports, snapshots).

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace kestrovane::desktop::testing {

struct ChildResult {
    bool started = false;
    bool timed_out = false;
    int exit_code = -1;  // when it exited
    int signal = 0;      // when a signal ended it
};

struct ChildOptions {
    // Set (a value) or removed (nullopt) on top of this process's environment.
    std::map<std::string, std::optional<std::string>> environment;
    // The child starts with umask 0 (the test process's umask is put back right after the spawn).
    bool zero_umask = false;
    // Standard error of the child goes here when set.
    std::string stderr_path;
    // Generous: a child that hangs is killed and reported as timed out, never measured.
    std::chrono::seconds deadline{60};
};

// Starts the child; -1 when it could not be started.
inline pid_t spawn_child(const std::string& program, const std::vector<std::string>& args,
                         const ChildOptions& options = {}) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const auto eq = entry.find('=');
        if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : options.environment) {
        if (value) {
            env[name] = *value;
        } else {
            env.erase(name);
        }
    }
    std::vector<std::string> env_text;
    for (const auto& [name, value] : env) env_text.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_text{program};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!options.stderr_path.empty()) {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, options.stderr_path.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    pid_t pid = 0;
    const mode_t old_mask = options.zero_umask ? ::umask(0) : 0;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    if (options.zero_umask) ::umask(old_mask);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// Waits for a started child until it ends or `deadline` passes; a child still running then is
// killed and reported as timed out when `kill_at_deadline`, else left running (timed_out set).
inline ChildResult wait_child(pid_t pid, std::chrono::milliseconds deadline,
                              bool kill_at_deadline = true) {
    ChildResult result;
    result.started = pid > 0;
    if (pid <= 0) return result;
    const auto give_up = std::chrono::steady_clock::now() + deadline;
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (std::chrono::steady_clock::now() > give_up) {
            result.timed_out = true;
            if (kill_at_deadline) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
            }
            return result;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

inline ChildResult run_child(const std::string& program, const std::vector<std::string>& args,
                             const ChildOptions& options = {}) {
    return wait_child(spawn_child(program, args, options), options.deadline);
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace kestrovane::desktop::testing
