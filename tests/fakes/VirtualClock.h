#pragma once
// The clock of the unit tests: time moves only when a thread sleeps or a test advances it.
#include <atomic>
#include <cstdint>

#include "platform/Clock.h"

namespace dravensil {

// Test clock: sleepMs advances time at once; time starts at a chosen local date and time, which
// unixMs takes as UTC.
class VirtualClock final : public Clock {
public:
    explicit VirtualClock(LocalTime start = {});
    void sleepMs(std::uint32_t ms) override;
    LocalTime localNow() override;
    std::uint64_t monotonicMs() override;
    std::int64_t unixMs() override;
    // Moves time on without a sleep, as another thread's work would.
    void advanceMs(std::uint64_t ms);
    // Total milliseconds slept or advanced since construction.
    std::uint64_t elapsedMs() const { return elapsed_.load(); }

private:
    LocalTime start_;
    std::atomic<std::uint64_t> elapsed_{0};
};

}  // namespace dravensil
