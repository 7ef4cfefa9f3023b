#include "app/qt/WindowPoster.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <utility>

namespace dravensil {

WindowPoster::WindowPoster(QObject* parent) : wakeFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (wakeFd_ < 0)
        throw std::runtime_error("cannot create the window thread's wake-up event");
    notifier_ = std::make_unique<QSocketNotifier>(wakeFd_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, parent, [this] { runQueued(); });
}

WindowPoster::~WindowPoster() {
    notifier_.reset();
    close(wakeFd_);
}

void WindowPoster::post(std::function<void()> fn) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(fn));
    }
    const std::uint64_t one = 1;
    // A full counter already wakes the window thread, so a failed write loses nothing.
    [[maybe_unused]] const ssize_t written = write(wakeFd_, &one, sizeof one);
}

void WindowPoster::runQueued() {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t got = read(wakeFd_, &count, sizeof count);
    std::vector<std::function<void()>> due;
    {
        std::lock_guard lock(mutex_);
        due.swap(queue_);
    }
    for (const std::function<void()>& fn : due)
        fn();
}

}  // namespace dravensil
