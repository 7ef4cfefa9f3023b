#pragma once
// Window timers by id, as the status window uses them: a timer fires every ms milliseconds
// until it is killed; setting a running timer again restarts it with the new interval.
// Thread safety: window thread only.
#include <cstdint>

namespace dravensil {

class TimerService {
public:
    virtual ~TimerService() = default;
    virtual void setTimer(int id, std::uint32_t ms) = 0;
    virtual void killTimer(int id) = 0;
};

}  // namespace dravensil
