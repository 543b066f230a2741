#pragma once
// Runs the real kestrovane-camera program in a private runtime folder, for the tests and
// benchmarks of both sides of the virtual camera. Test support only; no program links it.

#include <kestrovane/camera_service/client.hpp>
#include <kestrovane/core/testing/env_guard.hpp>
#include <kestrovane/core/testing/temp_dir.hpp>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kestrovane::camera::testing {

// A private folder that stands in for XDG_RUNTIME_DIR; removed with everything in it when
// dropped. Mode 0700 as the camera service insists: TempDir makes every folder so.
class RuntimeDir : public core::testing::TempDir {
public:
    RuntimeDir() : TempDir("kv-camera") {}

    std::filesystem::path socket() const { return path() / "kestrovane" / "camera.sock"; }
};

// A private runtime folder that this process's XDG_RUNTIME_DIR points at while it lives, so code
// under test finds (or misses) the camera program the way the desktop program would.
class ScopedRuntimeDir : public RuntimeDir {
private:
    core::testing::EnvGuard env_{"XDG_RUNTIME_DIR", path().string()};
};

// Set in every camera program the tests and benchmarks start, so none ever opens the user's real
// loopback device (the program's own switch, see camera_program.hpp).
inline constexpr const char* kNoDeviceVariable = "KESTROVANE_CAMERA_NO_DEVICE";

// The camera program as a child process whose XDG_RUNTIME_DIR is the given folder, kept off the
// machine's v4l2 devices. Dropping it ends the program with SIGTERM and reaps it.
class CameraProcess {
public:
    explicit CameraProcess(const std::filesystem::path& runtime_dir,
                           const std::filesystem::path& program = KESTROVANE_CAMERA_BIN)
        : socket_(runtime_dir / "kestrovane" / "camera.sock") {
        std::vector<std::string> env;
        const std::string no_device = std::string(kNoDeviceVariable) + "=";
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "XDG_RUNTIME_DIR=", 16) != 0 &&
                std::strncmp(*e, no_device.c_str(), no_device.size()) != 0)
                env.emplace_back(*e);
        env.push_back("XDG_RUNTIME_DIR=" + runtime_dir.string());
        env.push_back(no_device + "1");
        std::vector<char*> envp;
        for (auto& s : env) envp.push_back(s.data());
        envp.push_back(nullptr);
        const std::string path = program.string();
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            // The program ends with the test even when the test dies at once (a sanitizer's
            // report ends it without unwinding): an orphan would hold the test runner's output
            // pipe open, and with it the whole run, until the test's time limit.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) ::_exit(127);
            char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
            ::execve(path.c_str(), argv, envp.data());
            ::_exit(127);
        }
    }
    ~CameraProcess() { end(SIGTERM); }
    CameraProcess(const CameraProcess&) = delete;
    CameraProcess& operator=(const CameraProcess&) = delete;

    // Waits until the program answers on its socket; false once it has exited or the limit passed.
    bool wait_ready(std::chrono::seconds limit = std::chrono::seconds(20)) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            std::shared_ptr<camera_service::Client> c;
            if (camera_service::Client::connect(c, socket_) == camera_service::kOk) return true;
            if (!alive()) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    bool alive() {
        if (pid_ <= 0) return false;
        int status;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        return true;
    }
    void signal(int sig) {
        if (pid_ > 0) ::kill(pid_, sig);
    }
    // Stops the program and returns once it really stands still.
    void pause() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGSTOP);
        int status;
        ::waitpid(pid_, &status, WUNTRACED);
    }
    // Ends the program abruptly, as a crash would, and reaps it.
    void kill() { end(SIGKILL); }

    pid_t pid() const { return pid_; }
    const std::filesystem::path& socket() const { return socket_; }

private:
    void end(int sig) {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGCONT);
        ::kill(pid_, sig);
        int status;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

    std::filesystem::path socket_;
    pid_t pid_ = -1;
};

}  // namespace kestrovane::camera::testing
