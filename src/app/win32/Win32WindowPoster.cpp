#include "app/win32/Win32WindowPoster.h"

#include <utility>

namespace dravensil {

void Win32WindowPoster::post(std::function<void()> fn) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(fn));
    }
    // Every post sends a message, so a message lost to a full queue is made good by the next;
    // a message that finds the queue empty does nothing.
    PostMessageW(window_.load(), kRunQueuedMessage, 0, 0);
}

void Win32WindowPoster::runQueued() {
    std::vector<std::function<void()>> due;
    {
        std::lock_guard lock(mutex_);
        due.swap(queue_);
    }
    for (const std::function<void()>& fn : due)
        fn();
}

}  // namespace dravensil
