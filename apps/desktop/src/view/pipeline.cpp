#include <algorithm>
#include <cmath>
#include <limits>

#include "kestrovane/core/log.hpp"
#include "kestrovane/engine/engine.hpp"
#include "view/main_view.hpp"

namespace kestrovane::view {

double round_half_away(double value) { return std::round(value); }

NotedHotkeys MainView::note_hotkeys() const {
    return {settings_.hotkeys.blackout, settings_.hotkeys.protection, settings_.hotkeys.dump};
}

void MainView::send(engine::Command command) {
    // Once the engine thread has ended the command goes nowhere; the view state still changes.
    if (engine_) engine_->send(std::move(command));
}

void MainView::settings_changed(const NotedHotkeys& noted) {
    const NotedHotkeys current = note_hotkeys();
    if (current.blackout != noted.blackout || current.protection != noted.protection ||
        current.dump != noted.dump)
        register_hotkeys(current);
    if (engine_) engine_->configure(settings_);
    if (auto saved = settings_.save(); !saved)
        KV_WARN("kestrovane::view", "Einstellungen nicht gespeichert: {}",
                saved.error().full_text());
    update_presence();
    sync_preview();
    render();
}

void MainView::set_slider(SliderKind kind, float p) {
    // A position that is not a number (a track with no width, a bad value handed on) stores
    // nothing and changes nothing: the last valid value stays in the settings, the file and the
    // engine.
    if (!std::isfinite(p)) return;
    const NotedHotkeys noted = note_hotkeys();
    // Only the delay clamps; the others trust the slider's own clamping.
    switch (kind) {
        case SliderKind::Threshold:
            settings_.threshold = p * 0.7f + 0.15f;
            break;
        case SliderKind::Strength:
            settings_.strength = p;
            break;
        case SliderKind::Hold: {
            // Clamped before the conversion: a float beyond the integer's range has no value.
            const double ms = round_half_away(static_cast<double>(p * 1900.0f + 100.0f));
            settings_.hold_ms = static_cast<std::uint32_t>(
                std::clamp(ms, 0.0, double(std::numeric_limits<std::uint32_t>::max())));
            break;
        }
        case SliderKind::Padding:
            settings_.censor_area = p * 5.0f;
            break;
        case SliderKind::Delay: {
            const float q = std::clamp(p, 0.0f, 1.0f);
            const auto i =
                static_cast<std::size_t>(round_half_away(static_cast<double>(q * 13.0f)));
            settings_.stream_delay_ms = DELAY_STEPS[i] * 1000;
            break;
        }
    }
    settings_changed(noted);
}

}  // namespace kestrovane::view
