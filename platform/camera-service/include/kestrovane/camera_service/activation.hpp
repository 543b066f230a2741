#pragma once
// Making the camera available on Linux, in the shape of a system-extension activation request:
// the caller builds a request for the extension's identifier, sets a delegate and submits it; the
// outcome arrives through the delegate's callbacks, on the request's own thread.
//
// What activation does here: install and start a systemd user unit for `kestrovane-camera`, and,
// when no v4l2 loopback device labelled "Kestrovane Camera" exists, load v4l2loopback with that
// label through `pkexec modprobe` (its password prompt is the user's approval). Programs run
// with argument lists, never through a shell. Done only once the labelled device is there; a
// reboot is never needed.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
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
    // Where the user unit goes; empty: $XDG_CONFIG_HOME/systemd/user or ~/.config/systemd/user.
    std::filesystem::path unit_dir;
    std::filesystem::path sysfs_root = "/sys";
    std::string pkexec = "pkexec";
    std::string modprobe = "modprobe";
    std::string systemctl = "systemctl";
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
    // reported. `wait` runs it on the calling thread instead (tests, command-line use).
    void submit();
    void run();

private:
    ActivationRequest() = default;
    std::string identifier_;
    ActivationOptions options_;
    std::shared_ptr<ActivationDelegate> delegate_;
};

// The unit file text for a program path; none when the path cannot be written into a unit
// safely (relative, or with control characters).
std::optional<std::string> unit_file_text(const std::filesystem::path& program);

// Runs a program with the given arguments (no shell) and returns its exit status, or -errno when
// it could not be started, or 128 + signal when a signal ended it.
int run_program(const std::vector<std::string>& argv);

}  // namespace kestrovane::camera_service
