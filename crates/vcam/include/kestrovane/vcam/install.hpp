#pragma once
// The delegate of a camera activation request: turns the request's four callbacks into calls of
// one handler with an InstallEvent.

#include <kestrovane/camera_service/activation.hpp>
#include <kestrovane/vcam/install_event.hpp>

#include <functional>
#include <memory>

namespace kestrovane::vcam {

// Called with each outcome; must be callable from any thread.
using InstallHandler = std::function<void(InstallEvent)>;

class Delegate final : public camera_service::ActivationDelegate {
public:
    // Delegate::new
    static std::shared_ptr<Delegate> create(InstallHandler handler);

    // Always replaces an installed version with the app's; the handler is not called.
    camera_service::ReplacementAction action_for_replacing_extension(
        const camera_service::ActivationRequest& request,
        const camera_service::ExtensionProperties& existing,
        const camera_service::ExtensionProperties& extension) override;
    void request_needs_user_approval(const camera_service::ActivationRequest& request) override;
    void request_did_finish_with_result(const camera_service::ActivationRequest& request,
                                        camera_service::RequestResult result) override;
    void request_did_fail_with_error(const camera_service::ActivationRequest& request,
                                     const camera_service::ActivationError& error) override;

private:
    explicit Delegate(std::shared_ptr<const InstallHandler> handler)
        : handler_(std::move(handler)) {}
    std::shared_ptr<const InstallHandler> handler_;
};

}  // namespace kestrovane::vcam
