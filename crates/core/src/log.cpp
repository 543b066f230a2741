#include "kestrovane/core/log.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

namespace kestrovane::core::log {
namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool parse_level(std::string_view text, spdlog::level::level_enum& out) {
    text = trim(text);
    if (text == "warning") text = "warn";
    if (text == "error") text = "err";
    if (text == "trace" || text == "debug" || text == "info" || text == "warn" || text == "err" ||
        text == "critical" || text == "off") {
        out = spdlog::level::from_str(std::string(text));
        return true;
    }
    return false;
}

bool is_scope_of(std::string_view name, std::string_view target) {
    if (name == target) return true;
    return target.size() > name.size() + 1 && target.starts_with(name) &&
           target.substr(name.size(), 2) == "::";
}

class FdSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit FdSink(UniqueFd fd) : fd_(std::move(fd)) {}
    [[nodiscard]] int fd() const { return fd_.get(); }

private:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t formatted;
        formatter_->format(msg, formatted);
        const char* data = formatted.data();
        std::size_t left = formatted.size();
        // One write per line; the loop only finishes a write a signal or a full disk cut short.
        while (left > 0) {
            const ssize_t n = ::write(fd_.get(), data, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;  // a lost line must not stop the program
            data += n;
            left -= static_cast<std::size_t>(n);
        }
    }
    void flush_() override {}

    UniqueFd fd_;
};

// Process-wide logging state: the sinks every logger writes to and the loggers by target.
struct Registry {
    std::mutex mutex;
    // Guarded by mutex:
    std::unordered_map<std::string, std::shared_ptr<spdlog::logger>> loggers;
    std::string filter;
    bool filter_from_env = false;
    spdlog::sink_ptr output;  // standard error until set_output

    // Thread-safe on its own (its own mutex); never replaced.
    std::shared_ptr<spdlog::sinks::dist_sink_mt> sinks;

    Registry() : sinks(std::make_shared<spdlog::sinks::dist_sink_mt>()) {
        output = std::make_shared<spdlog::sinks::stderr_sink_mt>();
        output->set_pattern(kPattern);
        sinks->add_sink(output);
        if (const char* env = std::getenv("SPDLOG_LEVEL")) {
            filter = env;
            filter_from_env = true;
        }
    }
};

// The output's descriptor for the crash handler, which may not lock.
std::atomic<int> g_output_fd{-1};

// Never destroyed: call sites keep plain pointers to its loggers, and threads may still log while
// static objects are torn down at exit.
Registry& registry() {
    static Registry* const instance = new Registry;
    return *instance;
}

}  // namespace

spdlog::level::level_enum level_for(std::string_view filter, std::string_view target) {
    spdlog::level::level_enum fallback = spdlog::level::info;
    spdlog::level::level_enum scoped = spdlog::level::info;
    std::size_t best = 0;
    bool have_scoped = false;
    while (!filter.empty()) {
        auto comma = filter.find(',');
        std::string_view item = trim(filter.substr(0, comma));
        filter = comma == std::string_view::npos ? std::string_view{} : filter.substr(comma + 1);
        auto eq = item.find('=');
        spdlog::level::level_enum level;
        if (eq == std::string_view::npos) {
            if (parse_level(item, level)) fallback = level;
            continue;
        }
        std::string_view name = trim(item.substr(0, eq));
        if (!parse_level(item.substr(eq + 1), level) || name.empty()) continue;
        if (is_scope_of(name, target) && (!have_scoped || name.size() >= best)) {
            best = name.size();
            scoped = level;
            have_scoped = true;
        }
    }
    return have_scoped ? scoped : fallback;
}

std::shared_ptr<spdlog::logger> logger(std::string_view target) {
    Registry& reg = registry();
    std::lock_guard lock(reg.mutex);
    auto key = std::string(target);
    if (auto it = reg.loggers.find(key); it != reg.loggers.end()) return it->second;
    auto created = std::make_shared<spdlog::logger>(key, reg.sinks);
    created->set_level(level_for(reg.filter, target));
    created->flush_on(spdlog::level::warn);
    reg.loggers.emplace(key, created);
    return created;
}

void add_sink(spdlog::sink_ptr sink) {
    sink->set_pattern(kPattern);
    registry().sinks->add_sink(std::move(sink));
}

void remove_sink(const spdlog::sink_ptr& sink) { registry().sinks->remove_sink(sink); }

void set_output(spdlog::sink_ptr sink) {
    Registry& reg = registry();
    sink->set_pattern(kPattern);
    std::lock_guard lock(reg.mutex);
    const auto* fd_sink = dynamic_cast<const FdSink*>(sink.get());
    // Added before the old output goes, so no line falls between the two.
    reg.sinks->add_sink(sink);
    reg.sinks->remove_sink(reg.output);
    // The crash handler moves to the new descriptor before the old one can be closed.
    g_output_fd.store(fd_sink != nullptr ? fd_sink->fd() : -1, std::memory_order_release);
    reg.output = std::move(sink);
}

void set_default_filter(std::string_view filter) {
    Registry& reg = registry();
    std::lock_guard lock(reg.mutex);
    if (reg.filter_from_env) return;
    reg.filter = std::string(filter);
    for (auto& [target, logger] : reg.loggers) logger->set_level(level_for(reg.filter, target));
}

spdlog::sink_ptr make_fd_sink(UniqueFd fd) { return std::make_shared<FdSink>(std::move(fd)); }

int output_fd() { return g_output_fd.load(std::memory_order_acquire); }

}  // namespace kestrovane::core::log
