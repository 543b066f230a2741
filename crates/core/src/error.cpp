/*
 * Keeps an error as a chain of messages with the outermost context first. The constructor puts in
 * the root cause, so the chain has a front for full_text, which joins everything with ": ".
 */
#include "kestrovane/core/error.hpp"

namespace kestrovane::core {

Error::Error(std::string message) { chain_.push_back(std::move(message)); }

Error Error::context(std::string message) && {
    chain_.insert(chain_.begin(), std::move(message));
    return std::move(*this);
}

Error Error::context(std::string message) const& {
    Error copy = *this;
    return std::move(copy).context(std::move(message));
}

std::string Error::full_text() const {
    std::string text = chain_.front();
    for (std::size_t i = 1; i < chain_.size(); ++i) {
        text += ": ";
        text += chain_[i];
    }
    return text;
}

}  // namespace kestrovane::core
