#pragma once

// The error value every fallible operation returns: a message with the chain of context messages
// that led to it, so a log line can say what was being done at each level.

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrovane::core {

class Error {
public:
    explicit Error(std::string message);

    // Wraps this error in a new outermost message.
    [[nodiscard]] Error context(std::string message) &&;
    [[nodiscard]] Error context(std::string message) const&;

    // The outermost message.
    [[nodiscard]] const std::string& message() const { return chain_.front(); }
    // Every message, outermost first; the last one is the root cause.
    [[nodiscard]] std::span<const std::string> chain() const { return chain_; }
    // The message followed by every cause, outermost first, each after ": ".
    [[nodiscard]] std::string full_text() const;

    friend bool operator==(const Error&, const Error&) = default;

private:
    std::vector<std::string> chain_;  // never empty
};

template <class T>
using Result = std::expected<T, Error>;

[[nodiscard]] inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected<Error>(Error(std::move(message)));
}

[[nodiscard]] inline std::unexpected<Error> fail(Error error) {
    return std::unexpected<Error>(std::move(error));
}

// Adds a context message to a failed result and passes a successful one through:
//   return with_context(load(path), "Modell laden");
template <class T>
[[nodiscard]] Result<T> with_context(Result<T> result, std::string message) {
    if (!result) {
        return std::unexpected<Error>(std::move(result.error()).context(std::move(message)));
    }
    return result;
}

namespace detail {

[[nodiscard]] inline std::unexpected<Error> propagate(Error error) {
    return std::unexpected<Error>(std::move(error));
}
[[nodiscard]] inline std::unexpected<Error> propagate(Error error, std::string context) {
    return std::unexpected<Error>(std::move(error).context(std::move(context)));
}

template <class T>
T take_value(Result<T>&& result) {
    return std::move(*result);
}
inline void take_value(Result<void>&&) {}

}  // namespace detail

}  // namespace kestrovane::core

// Return-on-error for functions that return a Result: evaluates expr (a Result); on failure the
// enclosing function returns its error, wrapped in the optional context message; on success the
// macro's value is the result's value (nothing for Result<void>).
//   auto model = KV_TRY(load(path), "Modell laden");
//   KV_TRY(session.run(inputs));
// It is a GNU statement expression (GCC and Clang), the only form that can both return from the
// caller and yield a value.
#define KV_TRY(expr, ...)                                                      \
    ({                                                                         \
        auto&& kv_try_result_ = (expr);                                        \
        if (!kv_try_result_) {                                                 \
            return ::kestrovane::core::detail::propagate(                      \
                std::move(kv_try_result_).error() __VA_OPT__(, ) __VA_ARGS__); \
        }                                                                      \
        ::kestrovane::core::detail::take_value(std::move(kv_try_result_));     \
    })
