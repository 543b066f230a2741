/*
 * Wraps a function in a runnable and queues it on the global pool, which deletes the runnable
 * after it has run.
 */
#include "ui/pool_task.hpp"

#include <QRunnable>
#include <QThreadPool>
#include <utility>

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

namespace kestrovane::ui {

namespace {

#if defined(__SANITIZE_THREAD__)
// Only the address counts: it is the common token that pairs the starter's release with the
// worker's acquire.
char g_pool_hand_over;
void mark_handed_over() { __tsan_release(&g_pool_hand_over); }
void mark_taken_over() { __tsan_acquire(&g_pool_hand_over); }
#else
void mark_handed_over() {}
void mark_taken_over() {}
#endif

}  // namespace

void start_pool_task(std::function<void()> body) {
    QRunnable* task = QRunnable::create([body = std::move(body)] {
        mark_taken_over();
        body();
    });
    // After the task is built, before the pool has it.
    mark_handed_over();
    QThreadPool::globalInstance()->start(task);
}

}  // namespace kestrovane::ui
