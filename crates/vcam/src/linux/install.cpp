/*
 * Passes the course of an activation request on to one handler: approval, finish and failure each
 * become an InstallEvent, handed over directly on the thread that delivers the callback.
 */
#include <kestrovane/vcam/install.hpp>

namespace kestrovane::vcam {

namespace cs = camera_service;

std::shared_ptr<Delegate> Delegate::create(InstallHandler handler) {
    // make_shared cannot reach the private constructor, hence the plain new.
    return std::shared_ptr<Delegate>(
        new Delegate(std::make_shared<const InstallHandler>(std::move(handler))));
}

cs::ReplacementAction Delegate::action_for_replacing_extension(const cs::ActivationRequest&,
                                                               const cs::ExtensionProperties&,
                                                               const cs::ExtensionProperties&) {
    return cs::ReplacementAction::Replace;
}

void Delegate::request_needs_user_approval(const cs::ActivationRequest&) {
    // Calling an empty std::function throws, so without a handler the event is dropped silently.
    if (handler_ && *handler_) (*handler_)(InstallEvent::NeedsApproval{});
}

void Delegate::request_did_finish_with_result(const cs::ActivationRequest&,
                                              cs::RequestResult result) {
    // Any other result reads as done without a restart.
    if (handler_ && *handler_)
        (*handler_)(InstallEvent::Done{result == cs::RequestResult::WillCompleteAfterReboot});
}

void Delegate::request_did_fail_with_error(const cs::ActivationRequest&,
                                           const cs::ActivationError& error) {
    if (handler_ && *handler_) (*handler_)(InstallEvent::Failed{error.localized_description});
}

}  // namespace kestrovane::vcam
