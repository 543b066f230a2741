#include "common/stop_sleep.hpp"

#include <condition_variable>
#include <mutex>

namespace kestrovane::media {

bool sleep_until(const std::stop_token& stop, core::Instant deadline) {
    // Nothing but the stop request ever wakes this variable, so the wait ends at the deadline
    // or on the stop.
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    wake.wait_until(lock, stop, deadline, [] { return false; });
    return !stop.stop_requested();
}

}  // namespace kestrovane::media
