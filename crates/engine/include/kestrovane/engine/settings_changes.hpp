#pragma once

// What a new settings record asks of the engine. Settings arrive for every change in the UI,
// slider drags included, so each costly step runs only when its own settings changed; everything
// else is read from the worker's copy on its next use. Pure.

#include "kestrovane/core/settings.hpp"

namespace kestrovane::engine {

struct SettingsChanges {
    bool reload_detector = false;  // nudity detection (re)enabled, or another model
    bool restart_capture = false;  // source, output size or frame rate
    bool reload_image = false;     // censor image path
    bool reset_delay = false;      // stream delay length
};

// `first` is the engine's own first application: everything that has a start is started.
[[nodiscard]] SettingsChanges settings_changes(const core::Settings& old_settings,
                                               const core::Settings& new_settings, bool first);

}  // namespace kestrovane::engine
