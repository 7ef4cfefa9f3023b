#pragma once
// Functions handed from port threads to the window thread: queued under a standard mutex (so the
// hand-over stays visible to the thread sanitizer) and run, all that wait, by the window thread.
// Each view wakes its window thread its own way.
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace dravensil {

class PostQueue {
public:
    // Any thread: queues fn; true when the queue was empty, so no wake-up is pending yet.
    bool push(std::function<void()> fn) {
        std::lock_guard lock(mutex_);
        const bool wasEmpty = queue_.empty();
        queue_.push_back(std::move(fn));
        return wasEmpty;
    }
    // Window thread: runs every queued function, in the order they came.
    void runAll() {
        std::vector<std::function<void()>> due;
        {
            std::lock_guard lock(mutex_);
            due.swap(queue_);
        }
        for (const std::function<void()>& fn : due)
            fn();
    }

private:
    std::mutex mutex_;
    std::vector<std::function<void()>> queue_;  // guarded by mutex_
};

}  // namespace dravensil
