#pragma once
// Runs functions on the window thread on behalf of other threads: post() queues a function
// under a lock and posts the window a private message, on which the window runs the queue.
#include <windows.h>

#include <atomic>
#include <functional>

#include "app/PostQueue.h"

namespace dravensil {

class Win32WindowPoster {
public:
    // The private message the window answers with runQueued().
    static constexpr UINT kRunQueuedMessage = WM_APP + 1;

    // The window whose thread runs the functions; set once it exists.
    void attach(HWND window) { window_.store(window); }
    // Any thread: queues fn to run on the window thread soon.
    void post(std::function<void()> fn);
    // Window thread: runs every queued function now.
    void runQueued();

private:
    std::atomic<HWND> window_{nullptr};
    PostQueue queue_;
};

}  // namespace dravensil
