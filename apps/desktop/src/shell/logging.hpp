#pragma once

// The program's log: one file per run in the settings folder, "kestrovane.log", truncated at
// start; standard error only when that file cannot be had. Qt's own messages go into the same log.

#include <filesystem>
#include <string>

namespace kestrovane::shell {

// SPDLOG_LEVEL's form; used while that variable is unset. Qt's platform and SVG chatter is noise
// at info level.
inline constexpr const char* kDefaultLogFilter = "info,qt::qpa=warn,qt::svg=warn";

// Applies the default filter, creates the folder (0777 before the umask; errors ignored) and
// makes "kestrovane.log" in it (0666 before the umask, truncated) the log's only output. When the
// file cannot be opened the log stays on standard error, silently. True when the file is the
// output.
bool setup_logging(const std::filesystem::path& settings_folder);

// Sends Qt's messages to the log under the targets "qt::<category>" ("qt::qpa", "qt::svg", and
// "qt::default" for uncategorised ones); a fatal message panics.
void forward_qt_messages();

// The log target of a Qt logging category: "qt.qpa.xcb" → "qt::qpa::xcb", "qt.svg" → "qt::svg",
// none → "qt::default".
[[nodiscard]] std::string qt_log_target(const char* category);

}  // namespace kestrovane::shell
