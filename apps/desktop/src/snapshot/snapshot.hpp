#pragma once

// KESTROVANE_SNAPSHOT: a PNG of the program's frontmost own window, taken a few seconds after
// start (KESTROVANE_SNAPSHOT_DELAY whole seconds, default 3), after which the program quits.

#include <QString>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

class QWidget;

namespace kestrovane::snapshot {

inline constexpr std::uint64_t kDefaultDelaySeconds = 3;

// Decimal digits with an optional leading "+"; anything else (unset, empty, a lone sign, "-",
// other characters, beyond 64 bits) gives the default.
[[nodiscard]] std::uint64_t parse_delay(std::optional<std::string_view> value);

// The timer's wait for a delay: Qt timers count int milliseconds, so a delay beyond that waits
// as long as one can (about 24 days) instead of wrapping around to a short wait.
[[nodiscard]] std::chrono::milliseconds timer_wait(std::uint64_t seconds);

// Reads both variables; with a valid UTF-8 path starts take_snapshot on this (the UI) thread.
void start_if_asked(QWidget* main_window);

// After the delay: writes the frontmost own window as a PNG to `path`, logs "Snapshot: true" or
// "Snapshot: false", and quits.
void take_snapshot(const QString& path, std::uint64_t delay_seconds, QWidget* main_window);

// The program's own visible, not minimised, normal top-level window that is frontmost (X11
// stacking order where there is a window system to ask, else the active window, else
// `main_window`); nullptr when there is none.
[[nodiscard]] QWidget* frontmost_window(QWidget* main_window);

// Grabs `window` (its client area, in device pixels) and writes it as PNG. False when the grab is
// empty or the file cannot be written.
bool write_png(QWidget* window, const QString& path);

}  // namespace kestrovane::snapshot
