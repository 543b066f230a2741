#pragma once
// Sets or removes an environment variable for a test's scope and puts the old value back after.

#include <cstdlib>
#include <optional>
#include <string>

namespace kestrovane::core::testing {

// The environment is process-wide and setenv races with getenv on other threads: construct,
// set() and drop a guard only while no other thread of the test reads the variable.
class EnvGuard {
public:
    // nullopt removes the variable for the guard's lifetime.
    EnvGuard(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        set(value);
    }
    ~EnvGuard() { set(old_); }
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

    // Changes the variable again; the value from before the guard still comes back at the end.
    void set(const std::optional<std::string>& value) {
        if (value)
            ::setenv(name_.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }

private:
    std::string name_;
    std::optional<std::string> old_;
};

}  // namespace kestrovane::core::testing
