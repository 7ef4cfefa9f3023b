#include "app/win32/Win32WindowPoster.h"

#include <utility>

namespace dravensil {

void Win32WindowPoster::post(std::function<void()> fn) {
    queue_.push(std::move(fn));
    // Every post sends a message, so a message lost to a full queue is made good by the next;
    // a message that finds the queue empty does nothing.
    PostMessageW(window_.load(), kRunQueuedMessage, 0, 0);
}

void Win32WindowPoster::runQueued() {
    queue_.runAll();
}

}  // namespace dravensil
