/*
 * Turns an eventfd counter into a mergeable signal: writers add one, and the notifier's activation
 * empties it before running the callback.
 */
#include "ui/waker.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <cstdint>
#include <system_error>

namespace kestrovane::ui {

Waker::Waker() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (!fd_) throw std::system_error(errno, std::generic_category(), "eventfd");
}

void Waker::wake() noexcept {
    const std::uint64_t one = 1;
    // EAGAIN (counter full) and EINTR both leave a wake-up pending or drop a redundant one.
    [[maybe_unused]] const auto written = ::write(fd_.get(), &one, sizeof one);
}

bool Waker::drain() noexcept {
    std::uint64_t count = 0;
    return ::read(fd_.get(), &count, sizeof count) == static_cast<ssize_t>(sizeof count) &&
           count > 0;
}

QSocketNotifier* watch(std::shared_ptr<Waker> waker, QObject* parent, std::function<void()> pass) {
    // The descriptor is read before the lambda below moves `waker` away and leaves it null.
    auto* notifier = new QSocketNotifier(waker->fd(), QSocketNotifier::Read, parent);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier,
                     [waker = std::move(waker), pass = std::move(pass)] {
                         // Draining comes first, so a wake-up that arrives while `pass` runs
                         // raises the counter again and causes another activation. The reverse
                         // order would swallow it.
                         if (waker->drain()) pass();
                     });
    return notifier;
}

}  // namespace kestrovane::ui
