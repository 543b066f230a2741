#pragma once
// Starts the real camera program in a private runtime folder and points this process's
// XDG_RUNTIME_DIR at it, so the feed finds it the way the desktop program does.

#include <kestrovane/camera_service/client.hpp>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace kestrovane::vcam::testing {

using namespace std::chrono_literals;
namespace cs = camera_service;

class RuntimeDir {
public:
    RuntimeDir() {
        std::string templ = (std::filesystem::temp_directory_path() / "kv-vcam-XXXXXX").string();
        if (char* p = ::mkdtemp(templ.data())) path_ = p;
        ::chmod(path_.c_str(), 0700);
        if (const char* old = std::getenv("XDG_RUNTIME_DIR")) old_ = old;
        ::setenv("XDG_RUNTIME_DIR", path_.c_str(), 1);
    }
    ~RuntimeDir() {
        if (old_) ::setenv("XDG_RUNTIME_DIR", old_->c_str(), 1);
        else ::unsetenv("XDG_RUNTIME_DIR");
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path socket() const { return path_ / "kestrovane" / "camera.sock"; }

private:
    std::filesystem::path path_;
    std::optional<std::string> old_;
};

class CameraProcess {
public:
    CameraProcess() {
        pid_ = ::fork();
        if (pid_ == 0) {
            char* argv[] = {const_cast<char*>(KESTROVANE_CAMERA_BIN), nullptr};
            ::execv(KESTROVANE_CAMERA_BIN, argv);
            ::_exit(127);
        }
    }
    ~CameraProcess() { terminate(); }
    bool wait_ready(const std::filesystem::path& socket) {
        auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            std::shared_ptr<cs::Client> c;
            if (cs::Client::connect(c, socket) == cs::kOk) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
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
    void terminate() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGCONT);
        ::kill(pid_, SIGKILL);
        int status;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

}  // namespace kestrovane::vcam::testing
