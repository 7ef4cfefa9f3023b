#pragma once
// The clock of the system the program runs on.
#include <cstdint>

#include "platform/Clock.h"

namespace dravensil {

// The system's clock, realised for each system (sleeps, monotonic counter, local time).
class SystemClock final : public Clock {
public:
    void sleepMs(std::uint32_t ms) override;
    LocalTime localNow() override;
    std::uint64_t monotonicMs() override;
    std::int64_t unixMs() override;
};

}  // namespace dravensil
