#include "kestrovane/engine/settings_changes.hpp"

namespace kestrovane::engine {

SettingsChanges settings_changes(const core::Settings& o, const core::Settings& n, bool first) {
    SettingsChanges c;
    // Nothing is unloaded when nudity detection goes off, so switching it on again reloads.
    c.reload_detector = n.nudity_guard && (first || n.model != o.model || !o.nudity_guard);
    c.restart_capture = first || n.source != o.source || n.resolution != o.resolution ||
                        n.frame_rate != o.frame_rate;
    // Paths compare component by component.
    c.reload_image = first || n.censor_image != o.censor_image;
    c.reset_delay = n.stream_delay_ms != o.stream_delay_ms;
    return c;
}

}  // namespace kestrovane::engine
