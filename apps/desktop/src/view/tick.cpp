/*
 * Drives the view's repeating pass: a timer collects hotkey and mouse presses, performs their
 * actions, and on every kStatusEvery-th pass copies the engine's figures, renders and looks at the
 * updater. Actions change the same blackout, settings and delay state as the on-screen buttons.
 * Nothing runs until arm_tick has been called.
 */
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <variant>
#include <vector>

#include "hotkeys/service.hpp"
#include "kestrovane/core/log.hpp"
#include "kestrovane/engine/engine.hpp"
#include "shell/shell.hpp"
#include "view/main_view.hpp"

namespace kestrovane::view {

namespace {

constexpr auto kFirstCheckAfter = std::chrono::seconds(5);
// Six hours.
constexpr auto kCheckEvery = std::chrono::seconds(21600);

}  // namespace

// Depends on its arguments alone, clock included. With no earlier check and a start at 0 s, 5 s is
// not yet due because the comparison is strict; anything later is. After a check at 100 s, the
// next is due past 21700 s.
bool auto_check_due(const updater::UpdateState& state, bool auto_update, core::Instant now,
                    core::Instant started, std::optional<core::Instant> last_check) {
    if (!auto_update) return false;
    // Failed counts as settled, so one failure does not end automatic checks.
    const bool settled = std::holds_alternative<updater::Idle>(state) ||
                         std::holds_alternative<updater::UpToDate>(state) ||
                         std::holds_alternative<updater::Failed>(state);
    if (!settled) return false;
    const core::Instant reference = last_check ? *last_check : started;
    const core::Duration threshold =
        last_check ? core::Duration(kCheckEvery) : core::Duration(kFirstCheckAfter);
    // A reference later than now counts as no time elapsed, so no check is due.
    const core::Duration elapsed = now < reference ? core::Duration::zero() : now - reference;
    return elapsed > threshold;
}

void MainView::arm_tick() {
    // A fresh single-shot after each pass: the period is 16 ms plus the pass, and a slow pass never
    // makes the timer queue up behind it.
    tick_timer_ = new QTimer(this);
    tick_timer_->setSingleShot(true);
    tick_timer_->setTimerType(Qt::PreciseTimer);
    tick_timer_->setInterval(kTickMs);
    // Passing this as context drops the connection when the view is destroyed.
    connect(tick_timer_, &QTimer::timeout, this, [this] {
        tick_pass();
        tick_timer_->start();
    });
    tick_timer_->start();
}

void MainView::tick_pass() {
    ++tick_counter_;  // unsigned: wraps

    // Actions are gathered first and performed after both loops, mouse presses ahead of keys
    // whatever their real order. A mouse button runs every action bound to it, a key event only
    // the first match.
    std::vector<hotkeys::HotkeyAction> actions;
    for (const std::uint8_t button : take_mouse_presses())
        for (const auto& [bound, action] : hotkeys_.mouse_bindings)
            if (bound == button) actions.push_back(action);
    while (const auto event = hotkeys::try_receive_hotkey_event()) {
        if (event->state != hotkeys::HotkeyState::Pressed) continue;
        const auto bound = std::ranges::find_if(
            hotkeys_.bindings, [&](const auto& binding) { return binding.first.id == event->id; });
        if (bound != hotkeys_.bindings.end()) actions.push_back(bound->second);
    }

    for (const auto action : actions) perform(action);

    if (tick_counter_ % kStatusEvery == 0) refresh_status();
}

// Flips the current state, whereas the click handlers set the opposite of what the button showed.
void MainView::perform(hotkeys::HotkeyAction action) {
    KV_INFO("kestrovane::view", "Hotkey: {}", hotkeys::action_name(action));
    switch (action) {
        case hotkeys::HotkeyAction::Blackout:
            blackout_ = !blackout_;
            send(engine::Command{engine::Command::Blackout{blackout_}});
            sync_preview();
            render();
            break;
        case hotkeys::HotkeyAction::Protection: {
            // Taken before the change because settings_changed compares against it to decide
            // whether to register hotkeys again.
            const auto noted = note_hotkeys();
            settings_.protection_enabled = !settings_.protection_enabled;
            settings_changed(noted);
            break;
        }
        case hotkeys::HotkeyAction::Dump:
            if (settings_.stream_delay_ms == 0) break;
            // With delay_live true, two presses in one pass send RebuildDelay, then DiscardDelay.
            if (status_.delay_live)
                send(engine::Command{engine::Command::RebuildDelay{}});
            else
                send(engine::Command{engine::Command::DiscardDelay{}});
            // A second press before the next refresh sends the other command.
            status_.delay_live = !status_.delay_live;
            break;
    }
}

void MainView::refresh_status() {
    const auto shared = engine_->shared();
    // The output window closed itself: the engine stopped keeping frames for it.
    if (output_window_.window && !shared->output_on.load(std::memory_order_relaxed))
        output_window_ = {};
    // Each lock alone, only to copy.
    stats_ = *shared->stats();
    // Replaces the whole status, including a delay_live flipped by a press, so that flip lasts
    // only until this copy.
    status_ = *shared->status();
    update_presence();
    render();

    const updater::UpdateState state = update_->clone();
    if (std::holds_alternative<updater::Restarting>(state)) {
        shell::quit();
        return;
    }
    if (auto_check_due(state, settings_.auto_update, options_.now(), started_, last_update_check_))
        check_for_update(false);
}

void MainView::engine_notify_pass() {
    if (preview_) preview_->update();
    if (output_window_.window && output_window_.preview) output_window_.preview->update();
}

}  // namespace kestrovane::view
