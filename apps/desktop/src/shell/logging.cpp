/*
 * Sends the program's log to a file in the settings folder and routes Qt's messages into the same
 * logging. setup_logging sets the filter and the output; on_qt_message, once installed, turns each
 * Qt category into a log target and each type into a level.
 */
#include "shell/logging.hpp"

#include <fcntl.h>

#include <QString>
#include <QtGlobal>
#include <string>
#include <system_error>

#include "kestrovane/core/log.hpp"
#include "kestrovane/core/panic.hpp"
#include "kestrovane/core/unique_fd.hpp"

namespace kestrovane::shell {

namespace {

spdlog::level::level_enum level_of(QtMsgType type) {
    switch (type) {
        case QtDebugMsg:
            return spdlog::level::debug;
        case QtInfoMsg:
            return spdlog::level::info;
        case QtWarningMsg:
            return spdlog::level::warn;
        case QtCriticalMsg:
        case QtFatalMsg:
            return spdlog::level::err;
    }
    return spdlog::level::warn;
}

void on_qt_message(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    const std::string text = message.toStdString();
    // A fatal message panics before any level filter could drop it.
    if (type == QtFatalMsg) core::panic("Qt: " + text);
    const std::string target = qt_log_target(context.category);
    // Qt's categories are open-ended ("qt.qpa.xcb"); the target is looked up per message, which
    // is fine for the few lines Qt writes.
    auto logger = core::log::logger(target);
    const auto level = level_of(type);
    if (!logger->should_log(level)) return;
    spdlog::source_loc where{context.file != nullptr ? context.file : "", context.line,
                             context.function != nullptr ? context.function : ""};
    logger->log(where, level, "{}", text);
}

}  // namespace

// Turns dots into "::" under a "qt" root: "qt.qpa.xcb" and "qpa.xcb" both give "qt::qpa::xcb", and
// a null or empty category gives "qt::default".
std::string qt_log_target(const char* category) {
    std::string_view name = (category != nullptr && *category != '\0') ? category : "default";
    if (name.starts_with("qt.")) name.remove_prefix(3);
    std::string target = "qt";
    for (std::size_t start = 0;;) {
        const std::size_t dot = name.find('.', start);
        target += "::";
        target += name.substr(start, dot == std::string_view::npos ? dot : dot - start);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return target;
}

bool setup_logging(const std::filesystem::path& settings_folder) {
    core::log::set_default_filter(kDefaultLogFilter);
    // A failure here is not lost: without the folder, the open below fails and returns false.
    std::error_code ignored;
    std::filesystem::create_directories(settings_folder, ignored);
    const std::string path = (settings_folder / "kestrovane.log").string();
    // c_str() would end at an embedded NUL and open a different path.
    if (path.find('\0') != std::string::npos) return false;
    // O_TRUNC starts an empty log at each launch; O_CLOEXEC keeps the descriptor out of programs
    // started by exec.
    core::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd) return false;
    core::log::set_output(core::log::make_fd_sink(std::move(fd)));
    return true;
}

void forward_qt_messages() { qInstallMessageHandler(on_qt_message); }

}  // namespace kestrovane::shell
