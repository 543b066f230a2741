#include <QRunnable>
#include <QThreadPool>
#include <mutex>
#include <utility>

#include "kestrovane/media/capture/sources.hpp"
#include "view/listing_hand_off.hpp"
#include "view/main_view.hpp"

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

namespace kestrovane::view {

namespace {

// Qt's pool hands a task to its worker through Qt's own futex-based locks, which the thread
// sanitizer cannot see (it is told to look away inside Qt, whose image workers would otherwise
// fill every report). These marks tell it that the hand-over happened, so the task's captures
// are not taken for a race. Nothing in other builds.
#if defined(__SANITIZE_THREAD__)
char g_pool_hand_over;
void mark_handed_over() { __tsan_release(&g_pool_hand_over); }
void mark_taken_over() { __tsan_acquire(&g_pool_hand_over); }
#else
void mark_handed_over() {}
void mark_taken_over() {}
#endif

}  // namespace

void MainView::refresh_sources() {
    // At most one listing runs; a request meanwhile is dropped, not queued.
    if (listing_sources_) return;
    listing_sources_ = true;
    render();
    // The task holds only the hand-off, never the view: a view that is gone never takes the list,
    // and the pool's wait for running tasks at exit touches nothing of it.
    QRunnable* task = QRunnable::create([hand_off = listing_] {
        mark_taken_over();
        auto listed = media::list_sources();
        {
            std::lock_guard lock(hand_off->mutex);
            hand_off->sources = std::move(listed);
        }
        hand_off->waker->wake();
    });
    // After the task is built, before the pool has it.
    mark_handed_over();
    QThreadPool::globalInstance()->start(task);
}

void MainView::on_sources_listed(std::vector<core::SourceInfo> sources) {
    sources_ = std::move(sources);
    listing_sources_ = false;
    render();
}

}  // namespace kestrovane::view
