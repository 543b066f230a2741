#pragma once
// Making the camera available on Linux, in the shape of a system-extension activation request:
// the caller builds a request for the extension's identifier, sets a delegate and submits it; the
// outcome arrives through the delegate's callbacks, on the request's own thread.
//
// What activation does here: unless the labelled loopback device exists and its boot entries are
// in place, one pkexec prompt (the user's approval) runs the set-up program shipped beside
// `kestrovane-camera`, which loads v4l2loopback with the label "Kestrovane Camera" and writes the
// entries that load it at boot. pkexec is asked only for a set-up program the user cannot change
// (root_protected_program); any other is refused with a text that says how to install it, and a
// request that may not prompt (the quiet one at start) only reports that the set-up is needed. Then
// the shipped systemd user unit is installed, enabled and (re)started. Programs run by absolute
// path with argument lists, never through a shell. Done only once the labelled device exists and
// the camera program answers on its socket; a reboot is never needed.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace kestrovane::camera_service {

enum class RequestResult : int { Completed = 0, WillCompleteAfterReboot = 1 };
enum class ReplacementAction : int { Cancel = 0, Replace = 1 };

struct ExtensionProperties {
    std::string bundle_identifier;
    std::string program;  // the installed program's path
};

struct ActivationError {
    int code = 0;
    std::string localized_description;
};

class ActivationRequest;

class ActivationDelegate {
public:
    virtual ~ActivationDelegate() = default;
    // An installed unit starts another program: replace it, or cancel the request.
    virtual ReplacementAction action_for_replacing_extension(
        const ActivationRequest& request, const ExtensionProperties& existing,
        const ExtensionProperties& extension) = 0;
    virtual void request_needs_user_approval(const ActivationRequest& request) = 0;
    virtual void request_did_finish_with_result(const ActivationRequest& request,
                                                RequestResult result) = 0;
    virtual void request_did_fail_with_error(const ActivationRequest& request,
                                             const ActivationError& error) = 0;
};

struct ActivationOptions {
    // The program the unit starts; empty: "kestrovane-camera" beside the running executable.
    std::filesystem::path program;
    // The privileged set-up step; empty: "kestrovane-camera-setup" beside `program`.
    std::filesystem::path setup_program;
    // The unit file shipped with the program; empty: lib/systemd/user/kestrovane-camera.service
    // in the folder above `program`'s (the installed layout's usr/).
    std::filesystem::path shipped_unit;
    // Where the user unit goes; empty: $XDG_CONFIG_HOME/systemd/user or ~/.config/systemd/user.
    std::filesystem::path unit_dir;
    // The camera program's socket; empty: the service's default under $XDG_RUNTIME_DIR.
    std::filesystem::path socket_path;
    std::filesystem::path sysfs_root = "/sys";
    std::filesystem::path etc_root = "/etc";
    // Absolute paths: a normal user's PATH may lack the folders they live in.
    std::string pkexec = "/usr/bin/pkexec";
    std::string systemctl = "/usr/bin/systemctl";
    // How long the started program may take to answer on its socket.
    std::chrono::milliseconds ready_timeout{10000};
    // False: never raise the password prompt; a needed set-up step is reported as a failure.
    bool may_prompt = true;
};

inline constexpr const char* kUnitName = "kestrovane-camera.service";

class ActivationRequest : public std::enable_shared_from_this<ActivationRequest> {
public:
    static std::shared_ptr<ActivationRequest> activation_request_for_extension(
        std::string identifier, ActivationOptions options = {});
    void set_delegate(std::shared_ptr<ActivationDelegate> delegate) {
        delegate_ = std::move(delegate);
    }
    const std::string& identifier() const { return identifier_; }
    const ActivationOptions& options() const { return options_; }

    // Runs the request on its own thread; the request and its delegate live until it has
    // reported. `run` runs it on the calling thread instead (tests, command-line use); a stop
    // request cuts the wait for the camera program short.
    void submit();
    void run(std::stop_token stop = {});

private:
    ActivationRequest() = default;
    std::string identifier_;
    ActivationOptions options_;
    std::shared_ptr<ActivationDelegate> delegate_;
};

// The user unit's text: `shipped` with its ExecStart line set to `program`, quoted for systemd.
// None when the path cannot be written into a unit safely (relative, or with control characters)
// or `shipped` has no ExecStart line.
std::optional<std::string> unit_file_text(const std::string& shipped,
                                          const std::filesystem::path& program);

// Runs a program with the given arguments (no shell) and returns its exit status, or -errno when
// it could not be started, or 128 + signal when a signal ended it. `env` replaces the environment
// ("NAME=value" entries) when given.
int run_program(const std::vector<std::string>& argv,
                const std::vector<std::string>* env = nullptr);

// The translated reason given when the set-up program is not root_protected_program: it says
// how to install the program so that it can be run as root.
std::string_view unprotected_setup_text();

// The reason text for a set-up step that pkexec answered with `status`.
std::string setup_failure_text(int status, const std::string& pkexec);

}  // namespace kestrovane::camera_service
