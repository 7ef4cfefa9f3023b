#pragma once
// Window timers under virtual time: advance() fires every timer that falls due, in time order,
// as a window's message loop would, with no real waiting.
#include <cstdint>
#include <functional>
#include <map>

#include "app/TimerService.h"

namespace dravensil {

class VirtualTimers final : public TimerService {
public:
    void setHandler(std::function<void(int id)> handler) { handler_ = std::move(handler); }

    void setTimer(int id, std::uint32_t ms) override { timers_[id] = {now_ + ms, ms}; }
    void killTimer(int id) override { timers_.erase(id); }

    bool running(int id) const { return timers_.count(id) != 0; }
    std::uint64_t now() const { return now_; }

    // Moves time on by ms, firing due timers one by one (earliest first).
    void advance(std::uint64_t ms) {
        const std::uint64_t target = now_ + ms;
        for (;;) {
            auto next = timers_.end();
            for (auto it = timers_.begin(); it != timers_.end(); ++it) {
                if (it->second.due <= target &&
                    (next == timers_.end() || it->second.due < next->second.due)) {
                    next = it;
                }
            }
            if (next == timers_.end())
                break;
            now_ = next->second.due;
            next->second.due += next->second.period;
            handler_(next->first);
        }
        now_ = target;
    }

private:
    struct Timer {
        std::uint64_t due;     // virtual time of the next firing
        std::uint32_t period;  // interval between firings
    };
    std::function<void(int)> handler_;
    std::map<int, Timer> timers_;
    std::uint64_t now_ = 0;
};

}  // namespace dravensil
