#pragma once
// An X display for the capture benchmarks: the one in $DISPLAY, or an Xvfb of their own.

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace kestrovane::bench {

// An Xvfb with one screen of the given geometry ("1920x1080x24"), stopped with this owner.
class XvfbProcess {
public:
    explicit XvfbProcess(const char* screen) {
        int fds[2];
        if (pipe(fds) != 0) return;
        const std::string fd_arg = std::to_string(fds[1]);
        pid_ = fork();
        if (pid_ == 0) {
            const int devnull = open("/dev/null", O_RDWR);
            dup2(devnull, 1);
            dup2(devnull, 2);
            execlp("Xvfb", "Xvfb", "-displayfd", fd_arg.c_str(), "-screen", "0", screen,
                   "-nolisten", "tcp", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        // Xvfb writes its display number to the descriptor once it accepts connections.
        pollfd p{fds[0], POLLIN, 0};
        char c = 0;
        while (pid_ > 0 && poll(&p, 1, 20000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
            display_ += c;
        close(fds[0]);
        if (!display_.empty()) display_ = ":" + display_;
    }
    ~XvfbProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    XvfbProcess(const XvfbProcess&) = delete;
    XvfbProcess& operator=(const XvfbProcess&) = delete;

    // ":N", empty when it did not come up.
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

// Points $DISPLAY at a display of this geometry for the rest of the run: the one already in
// $DISPLAY when `reuse` and it opens, else an Xvfb started once for the process.
inline bool ensure_display(const char* screen, bool reuse) {
    if (reuse) {
        if (Display* d = XOpenDisplay(nullptr)) {
            XCloseDisplay(d);
            return true;
        }
    }
    static XvfbProcess xvfb(screen);
    if (xvfb.display().empty()) return false;
    setenv("DISPLAY", xvfb.display().c_str(), 1);
    return true;
}

}  // namespace kestrovane::bench
