#pragma once

// The source listing's way back from the background pool to the UI thread: the pool task stores
// its list under the mutex and wakes the UI; the UI takes it under the mutex. The task holds only
// this record, never the view, so a view that is gone simply never takes the list.

#include <mutex>
#include <optional>
#include <vector>

#include "kestrovane/core/types.hpp"
#include "ui/waker.hpp"
#include "view/main_view.hpp"

namespace kestrovane::view {

struct MainView::ListingHandOff {
    std::shared_ptr<ui::Waker> waker = std::make_shared<ui::Waker>();
    // guarded by mutex
    std::mutex mutex;
    std::optional<std::vector<core::SourceInfo>> sources;
};

}  // namespace kestrovane::view
