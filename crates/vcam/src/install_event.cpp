#include <kestrovane/vcam/install_event.hpp>

#include <cstdio>

namespace kestrovane::vcam {

namespace {

// Escapes like a string literal in a debug print: quotes and backslashes, the common control
// characters by name, other control characters as \u{hex}.
std::string escape(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        default:
            if (c < 0x20 || c == 0x7f) {
                char buf[12];
                std::snprintf(buf, sizeof buf, "\\u{%x}", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out;
}

}  // namespace

std::string debug_text(const InstallEvent& event) {
    if (event.get_if<InstallEvent::NeedsApproval>()) return "NeedsApproval";
    if (auto* d = event.get_if<InstallEvent::Done>())
        return d->reboot_required ? "Done { reboot_required: true }" : "Done { reboot_required: false }";
    const auto* f = event.get_if<InstallEvent::Failed>();
    return "Failed(\"" + escape(f->text) + "\")";
}

}  // namespace kestrovane::vcam
