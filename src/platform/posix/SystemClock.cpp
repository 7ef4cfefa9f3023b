// The real clock on Linux. A sleeping thread's wake-up may be put off by its timer slack (50 µs
// by default) so that the kernel can batch wake-ups; the pacing's many short sleeps would add it
// up, so each thread that sleeps sets its slack to the minimum at its first sleep.
#include <sys/prctl.h>
#include <time.h>

#include <chrono>
#include <thread>

#include "platform/SystemClock.h"

namespace dravensil {

void SystemClock::sleepMs(std::uint32_t ms) {
    static thread_local const bool fineSlack = ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) == 0;
    static_cast<void>(fineSlack);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

LocalTime SystemClock::localNow() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm parts{};
    localtime_r(&now.tv_sec, &parts);
    LocalTime t;
    t.year = parts.tm_year + 1900;
    t.month = parts.tm_mon + 1;
    t.day = parts.tm_mday;
    t.dayOfWeek = parts.tm_wday;
    t.hour = parts.tm_hour;
    t.minute = parts.tm_min;
    // A leap second is shown as the last second of its minute.
    t.second = parts.tm_sec > 59 ? 59 : parts.tm_sec;
    t.millisecond = static_cast<int>(now.tv_nsec / 1'000'000);
    return t;
}

std::uint64_t SystemClock::monotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000U +
           static_cast<std::uint64_t>(now.tv_nsec / 1'000'000);
}

std::int64_t SystemClock::unixMs() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

}  // namespace dravensil
