#pragma once

// Shared fixtures of the detection tests: environment guards, temporary folders, captured log
// lines and the paths of the generated and real models.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include "kestrovane/core/log.hpp"

namespace kestrovane::detect::testing {

namespace fs = std::filesystem;

// Sets or removes an environment variable for the guard's lifetime.
class EnvGuard {
public:
    EnvGuard(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~EnvGuard() {
        if (old_)
            ::setenv(name_.c_str(), old_->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

class TempDir {
public:
    TempDir() {
        std::random_device rd;
        path_ = fs::temp_directory_path() /
                ("kv-detect-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
        fs::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    [[nodiscard]] const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Collects every log line written while it lives.
class LogCapture {
public:
    LogCapture() : sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_)) {
        core::log::add_sink(sink_);
    }
    ~LogCapture() { core::log::remove_sink(sink_); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    [[nodiscard]] std::string text() {
        sink_->flush();
        return stream_.str();
    }
    // Whether a line with this level and target ends in exactly this message.
    [[nodiscard]] bool has(std::string_view level, std::string_view target,
                           std::string_view message) {
        std::istringstream lines(text());
        for (std::string line; std::getline(lines, line);) {
            if (line.find(" " + std::string(level) + " " + std::string(target) + " ") !=
                    std::string::npos &&
                line.ends_with(" " + std::string(message))) {
                return true;
            }
        }
        return false;
    }

private:
    std::ostringstream stream_;
    spdlog::sink_ptr sink_;
};

inline fs::path test_models() { return fs::path(KESTROVANE_TEST_MODELS); }
inline fs::path real_models() { return fs::path(KESTROVANE_SOURCE_MODELS); }

// The real text models must be installed (scripts/setup.sh); a missing one fails the test loudly.
inline void require_text_models() {
    for (const char* name : {"ocr-det.onnx", "ocr-rec.onnx"}) {
        ASSERT_TRUE(fs::is_regular_file(real_models() / name))
            << real_models() / name << " is missing: run scripts/setup.sh";
    }
}

}  // namespace kestrovane::detect::testing
