#pragma once
// The port threads of the process. Each runs its body to the end; when the status window
// ends, the process waits a bounded time for threads that are still releasing what they hold
// and then ends without them.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace dravensil {

// Thread safety: start and waitForAll on one thread (the window thread).
class PortThreadPool {
public:
    PortThreadPool() = default;
    PortThreadPool(const PortThreadPool&) = delete;
    PortThreadPool& operator=(const PortThreadPool&) = delete;
    // Detaches threads that did not finish: the process end takes them.
    ~PortThreadPool();

    void start(std::function<void()> body);
    // Waits until every thread has ended or ms milliseconds have passed; true when all ended.
    bool waitForAll(std::uint32_t ms);
    // Threads started and not yet ended.
    int running();

private:
    // Shared with every thread, so that a thread left running outlives the pool safely.
    struct State {
        std::mutex mutex;               // guards running
        std::condition_variable ended;  // signalled as each thread ends
        int running = 0;                // threads started and not yet ended
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
    std::vector<std::thread> threads_;
};

}  // namespace dravensil
