#pragma once
// A private X server for tests: Xvfb on a free display number (it picks one itself and tells us
// through -displayfd), optionally with the openbox window manager, stopped when dropped.

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestrovane/x11/connection.hpp"

namespace kestrovane::x11::testing {

class XvfbServer {
public:
    /// Starts Xvfb with one screen of `screen` (width×height×depth, 1920x1080x24 unless given) and,
    /// when asked, openbox; points DISPLAY at it. `extra` goes to Xvfb's command line as well
    /// (e.g. "-extension", "MIT-SHM" for a server without shared memory). Nothing when Xvfb (or
    /// openbox) is not installed or does not come up within 20 s. `prefix` runs Xvfb through
    /// another program (e.g. "unshare", "-i" for a server in its own IPC namespace).
    static std::unique_ptr<XvfbServer> start(bool window_manager, std::string* why = nullptr,
                                             const std::string& screen = "1920x1080x24",
                                             const std::vector<std::string>& extra = {},
                                             const std::vector<std::string>& prefix = {});
    ~XvfbServer();

    const std::string& display() const { return display_; }

    /// Freezes the server (SIGSTOP): it keeps accepting connections but answers nothing, as a
    /// hung X server does. `resume` (or dropping the server) lets it go on.
    void pause();
    void resume();

private:
    XvfbServer() = default;
    std::string display_;
    std::optional<std::string> old_display_;
    pid_t xvfb_ = -1;
    pid_t wm_ = -1;
    x11::Connection probe_;  // the readiness probe's, closed before the server stops
};

}  // namespace kestrovane::x11::testing
