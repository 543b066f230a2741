#pragma once
// Collects every log line of every target written while it lives, for tests that check what was
// logged.

#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>

#include <spdlog/sinks/base_sink.h>

#include "kestrovane/core/log.hpp"

namespace kestrovane::core::testing {

class LogCapture {
public:
    LogCapture() : sink_(std::make_shared<Sink>()) { log::add_sink(sink_); }
    ~LogCapture() { log::remove_sink(sink_); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Everything captured so far, one line each.
    [[nodiscard]] std::string text() const { return sink_->text(); }
    // Forgets what was captured so far, for a test that checks one step after another.
    void clear() { sink_->clear(); }

    // How many lines with this level and target end in exactly this message.
    [[nodiscard]] int count(std::string_view level, std::string_view target,
                            std::string_view message) const {
        const std::string tag = " " + std::string(level) + " " + std::string(target) + " ";
        const std::string tail = " " + std::string(message);
        std::istringstream lines(text());
        int n = 0;
        for (std::string line; std::getline(lines, line);)
            n += line.find(tag) != std::string::npos && line.ends_with(tail);
        return n;
    }

    // Whether a line with this level and target ends in exactly this message.
    [[nodiscard]] bool has(std::string_view level, std::string_view target,
                           std::string_view message) const {
        return count(level, target, message) > 0;
    }

    // How many lines of this target there are, whatever their level.
    [[nodiscard]] int lines_of(std::string_view target) const {
        const std::string tag = " " + std::string(target) + " ";
        std::istringstream lines(text());
        int n = 0;
        for (std::string line; std::getline(lines, line);) n += line.find(tag) != std::string::npos;
        return n;
    }

private:
    // The lines stay behind the sink's own mutex: threads of the code under test may still log
    // while the test reads them.
    class Sink final : public spdlog::sinks::base_sink<std::mutex> {
    public:
        [[nodiscard]] std::string text() {
            std::lock_guard lock(mutex_);
            return text_;
        }
        void clear() {
            std::lock_guard lock(mutex_);
            text_.clear();
        }

    private:
        void sink_it_(const spdlog::details::log_msg& msg) override {
            spdlog::memory_buf_t formatted;
            formatter_->format(msg, formatted);
            text_.append(formatted.data(), formatted.size());
        }
        void flush_() override {}

        // Guarded by mutex_ (the base sink's).
        std::string text_;
    };

    std::shared_ptr<Sink> sink_;
};

}  // namespace kestrovane::core::testing
