#pragma once
// Runs functions on the window thread on behalf of other threads: post() queues a function
// under a lock and, when the queue was empty, asks Qt for one queued call on the window thread
// that runs everything queued by then. The hand-over goes through a standard mutex, so it stays
// visible to the thread sanitizer; Qt's event queue only carries the wake-up.
#include <QObject>
#include <functional>
#include <memory>

#include "app/PostQueue.h"

namespace dravensil {

class WindowPoster {
public:
    // The functions run in the thread of parent.
    explicit WindowPoster(QObject* parent);
    ~WindowPoster();
    WindowPoster(const WindowPoster&) = delete;
    WindowPoster& operator=(const WindowPoster&) = delete;

    // Any thread: queues fn to run on the window thread soon.
    void post(std::function<void()> fn);
    // Window thread: runs every queued function now (the queued call does).
    void runQueued();

private:
    // Receiver of the queued calls; going with the poster, it takes calls not yet run with it.
    std::unique_ptr<QObject> receiver_;
    PostQueue queue_;
};

}  // namespace dravensil
