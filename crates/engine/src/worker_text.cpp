// The engine loop's side of the text check: its results, its status and its figures.

#include "worker.hpp"

namespace kestrovane::engine {

// Takes at most one result per call and does not wait. An empty queue just returns, leaving status
// and figures as they were; a closed one goes to results_closed, whose error, if given, is
// published.
void Worker::take_text_result() {
    auto* results = text_.results();
    if (!results) return;
    auto result = results->try_recv();
    if (!result) {
        if (result.error() == core::RecvError::Disconnected) {
            if (auto error = text_.results_closed()) publish_text_status(error);
        }
        return;
    }
    if (auto change = text_.on_result(std::move(*result))) publish_text_status(*change);
    // publish_text_status has let go of its status guard by here, so status and stats are not held
    // together.
    auto stats = shared_->stats();
    stats->text_lines = text_.lines();
    stats->text_ms = text_.text_ms();
    stats->text_infer_ms = text_.text_infer_ms();
    stats->text_cpu_ms = text_.text_cpu_ms();
    stats->text_read_ms = text_.text_read_ms();
    stats->text_input_ms = text_.text_input_ms();
}

void Worker::watch_text(core::Instant now) {
    if (auto error = text_.check_stalled(now)) publish_text_status(error);
}

// No error means ready, so both fields change under one guard.
void Worker::publish_text_status(const std::optional<std::string>& error) {
    auto status = shared_->status();
    status->text_ready = !error;
    status->text_error = error;
}

}  // namespace kestrovane::engine
