#pragma once
// Runs functions on the window thread on behalf of other threads: post() queues a function
// under a lock and wakes the window thread through an eventfd that a socket notifier watches.
// The hand-over goes through a standard mutex, so it stays visible to the thread sanitizer.
#include <QObject>
#include <QSocketNotifier>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace dravensil {

class WindowPoster {
public:
    // The notifier lives in the thread of parent, which is the thread that runs the functions.
    explicit WindowPoster(QObject* parent);
    ~WindowPoster();
    WindowPoster(const WindowPoster&) = delete;
    WindowPoster& operator=(const WindowPoster&) = delete;

    // Any thread: queues fn to run on the window thread soon.
    void post(std::function<void()> fn);
    // Window thread: runs every queued function now (the notifier calls it).
    void runQueued();

private:
    int wakeFd_;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::mutex mutex_;
    std::vector<std::function<void()>> queue_;  // guarded by mutex_
};

}  // namespace dravensil
