/*
 * Runs each body on its own std::thread and counts the threads not yet ended in a State shared
 * with every thread. waitForAll waits on the condition variable until that count reaches zero, and
 * a detached thread still finds its state after the pool is destroyed.
 */
#include "app/PortThreadPool.h"

#include <chrono>
#include <utility>

namespace dravensil {

PortThreadPool::~PortThreadPool() {
    // A zero wait only tests the count. The threads are joined only when every one has ended;
    // otherwise all are detached, so the destructor never blocks.
    const bool allEnded = waitForAll(0);
    for (std::thread& thread : threads_) {
        if (allEnded) {
            thread.join();
        } else {
            thread.detach();
        }
    }
}

void PortThreadPool::start(std::function<void()> body) {
    {
        std::lock_guard lock(state_->mutex);
        // Counted before the thread exists, so waitForAll cannot see zero while a started body has
        // yet to run.
        ++state_->running;
    }
    threads_.emplace_back([state = state_, body = std::move(body)] {
        body();
        std::lock_guard lock(state->mutex);
        --state->running;
        state->ended.notify_all();
    });
}

bool PortThreadPool::waitForAll(std::uint32_t ms) {
    std::unique_lock lock(state_->mutex);
    return state_->ended.wait_for(lock, std::chrono::milliseconds(ms),
                                  [this] { return state_->running == 0; });
}

int PortThreadPool::running() {
    std::lock_guard lock(state_->mutex);
    return state_->running;
}

}  // namespace dravensil
