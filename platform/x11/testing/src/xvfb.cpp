#include "kestrovane/x11/testing/xvfb.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "kestrovane/core/unique_fd.hpp"
#include "kestrovane/x11/owners.hpp"

namespace kestrovane::x11::testing {

namespace {

using namespace std::chrono_literals;

pid_t spawn(const std::vector<std::string>& argv) {
    // Everything the child needs is prepared before fork: the test process may have threads.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid != 0) return pid;
    // Child: quiet, own process group so stray children go too.
    setpgid(0, 0);
    const int devnull = ::open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 1);
    dup2(devnull, 2);
    execvp(args[0], args.data());
    _exit(127);
}

void stop(pid_t pid) {
    if (pid <= 0) return;
    kill(-pid, SIGTERM);
    kill(pid, SIGTERM);
    for (int i = 0; i < 200; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(10ms);
    }
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

bool has_program(const char* name) {
    const std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

bool wm_running(const std::string& display) {
    const x11::Connection d(XOpenDisplay(display.c_str()));
    if (!d) return false;
    Atom check = XInternAtom(d.get(), "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    const bool ok = XGetWindowProperty(d.get(), DefaultRootWindow(d.get()), check, 0, 1, False,
                                       XA_WINDOW, &type, &format, &n, &after, &data) == Success &&
                    n == 1;
    const x11::XPtr<unsigned char> owned(data);
    return ok;
}

// The window manager announces itself before it is ready to manage windows; a window mapped in
// between stays unmapped for good. Ready means: a probe window gets mapped by it.
// The probe's connection stays open while the server runs, so that no later client gets the
// probe's window id and meets the window manager's memory of it.
bool wm_manages_windows(Display* d) {
    if (d == nullptr) return false;
    Window probe = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
    XMapWindow(d, probe);
    XSync(d, False);
    bool mapped = false;
    for (int i = 0; i < 40 && !mapped; ++i) {
        std::this_thread::sleep_for(25ms);
        XWindowAttributes attr{};
        mapped = XGetWindowAttributes(d, probe, &attr) && attr.map_state == IsViewable;
    }
    XDestroyWindow(d, probe);
    XSync(d, False);
    return mapped;
}

}  // namespace

std::unique_ptr<XvfbServer> XvfbServer::start(bool window_manager, std::string* why,
                                              const std::string& screen,
                                              const std::vector<std::string>& extra,
                                              const std::vector<std::string>& prefix) {
    auto fail = [&](const char* text) -> std::unique_ptr<XvfbServer> {
        if (why != nullptr) *why = text;
        return nullptr;
    };
    if (!has_program("Xvfb")) return fail("Xvfb is not installed");
    if (window_manager && !has_program("openbox")) return fail("openbox is not installed");
    int fds[2];
    if (pipe(fds) != 0) return fail("pipe failed");
    core::UniqueFd display_out(fds[0]);
    core::UniqueFd display_in(fds[1]);  // Xvfb's end: ours is closed once it has it
    std::unique_ptr<XvfbServer> server(new XvfbServer());
    std::vector<std::string> argv = prefix;
    const std::vector<std::string> own = {
        "Xvfb",       "-displayfd", std::to_string(display_in.get()),
        "-screen",    "0",          screen,
        "-nolisten",  "tcp",        "-noreset",
        "+extension", "Composite"};
    argv.insert(argv.end(), own.begin(), own.end());
    argv.insert(argv.end(), extra.begin(), extra.end());
    server->xvfb_ = spawn(argv);
    display_in.reset();
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{display_out.get(), POLLIN, 0};
        if (poll(&p, 1, 200) > 0) {
            char c;
            const ssize_t n = read(display_out.get(), &c, 1);
            if (n <= 0) break;
            if (c == '\n') break;
            number += c;
        }
    }
    display_out.reset();
    if (number.empty()) return fail("Xvfb did not report a display number");
    server->display_ = ":" + number;
    if (const char* old = std::getenv("DISPLAY")) server->old_display_ = old;
    setenv("DISPLAY", server->display_.c_str(), 1);
    if (window_manager) {
        server->wm_ = spawn({"openbox", "--sm-disable"});
        const auto wm_deadline = std::chrono::steady_clock::now() + 20s;
        server->probe_.reset(XOpenDisplay(server->display_.c_str()));
        while (!wm_running(server->display_) || !wm_manages_windows(server->probe_.get())) {
            if (std::chrono::steady_clock::now() > wm_deadline)
                return fail("openbox did not come up");
            std::this_thread::sleep_for(50ms);
        }
    }
    return server;
}

void XvfbServer::pause() {
    if (xvfb_ > 0) kill(xvfb_, SIGSTOP);
}

void XvfbServer::resume() {
    if (xvfb_ > 0) kill(xvfb_, SIGCONT);
}

XvfbServer::~XvfbServer() {
    resume();        // a frozen server would not see the request to end
    probe_.reset();  // while the server still answers: a dead one would end the process
    stop(wm_);
    stop(xvfb_);
    if (old_display_) {
        setenv("DISPLAY", old_display_->c_str(), 1);
    } else {
        unsetenv("DISPLAY");
    }
}

}  // namespace kestrovane::x11::testing
