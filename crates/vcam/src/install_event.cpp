/*
 * Renders an InstallEvent as text by testing for each alternative in turn.
 */
#include <kestrovane/vcam/install_event.hpp>

#include <kestrovane/core/debug_text.hpp>

namespace kestrovane::vcam {

std::string debug_text(const InstallEvent& event) {
    if (event.get_if<InstallEvent::NeedsApproval>()) return "NeedsApproval";
    if (auto* d = event.get_if<InstallEvent::Done>())
        return d->reboot_required ? "Done { reboot_required: true }"
                                  : "Done { reboot_required: false }";
    // Only Failed remains, so f is used unchecked; a new alternative needs its own branch above.
    const auto* f = event.get_if<InstallEvent::Failed>();
    return "Failed(" + core::debug_quoted(f->text) + ")";
}

}  // namespace kestrovane::vcam
