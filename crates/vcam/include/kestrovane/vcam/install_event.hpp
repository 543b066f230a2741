#pragma once

#include <string>
#include <variant>

namespace kestrovane::vcam {

// The outcome of a camera activation request.
class InstallEvent {
public:
    // The user has to approve the installation before it can run.
    struct NeedsApproval {
        friend bool operator==(const NeedsApproval&, const NeedsApproval&) = default;
    };
    // The request finished; `reboot_required` when it completes only after a restart.
    struct Done {
        bool reboot_required = false;
        friend bool operator==(const Done&, const Done&) = default;
    };
    // The request failed; the text is the error's description.
    struct Failed {
        std::string text;
        friend bool operator==(const Failed&, const Failed&) = default;
    };

    InstallEvent(NeedsApproval v) : value_(v) {}
    InstallEvent(Done v) : value_(v) {}
    InstallEvent(Failed v) : value_(std::move(v)) {}

    const std::variant<NeedsApproval, Done, Failed>& value() const { return value_; }
    template <class T>
    const T* get_if() const {
        return std::get_if<T>(&value_);
    }
    friend bool operator==(const InstallEvent&, const InstallEvent&) = default;

private:
    std::variant<NeedsApproval, Done, Failed> value_;
};

// The debug form: NeedsApproval, Done { reboot_required: true }, Done { reboot_required: false },
// Failed("…") with the text escaped as a string literal.
std::string debug_text(const InstallEvent& event);

}  // namespace kestrovane::vcam
