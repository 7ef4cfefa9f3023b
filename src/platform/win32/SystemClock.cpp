// The real clock on Windows. The default timer tick of 15.6 ms would stretch the 5 ms steps of
// reception and pacing threefold, so the first use of the clock asks for a 1 ms timer
// resolution, which holds until the process ends.
#include <windows.h>
// After windows.h, which it needs.
#include <timeapi.h>

#include "platform/SystemClock.h"

namespace dravensil {

namespace {

class TimerResolution {
public:
    TimerResolution() : granted_(timeBeginPeriod(1) == TIMERR_NOERROR) {}
    ~TimerResolution() {
        if (granted_) {
            timeEndPeriod(1);
        }
    }
    TimerResolution(const TimerResolution&) = delete;
    TimerResolution& operator=(const TimerResolution&) = delete;

private:
    bool granted_;
};

void holdFineTimer() {
    static const TimerResolution resolution;
}

std::uint64_t counterFrequency() {
    static const std::uint64_t frequency = [] {
        LARGE_INTEGER f{};
        QueryPerformanceFrequency(&f);
        return static_cast<std::uint64_t>(f.QuadPart);
    }();
    return frequency;
}

}  // namespace

void SystemClock::sleepMs(std::uint32_t ms) {
    holdFineTimer();
    Sleep(ms);
}

LocalTime SystemClock::localNow() {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    LocalTime t;
    t.year = now.wYear;
    t.month = now.wMonth;
    t.day = now.wDay;
    t.dayOfWeek = now.wDayOfWeek;
    t.hour = now.wHour;
    t.minute = now.wMinute;
    t.second = now.wSecond;
    t.millisecond = now.wMilliseconds;
    return t;
}

std::uint64_t SystemClock::monotonicMs() {
    LARGE_INTEGER count{};
    QueryPerformanceCounter(&count);
    const auto ticks = static_cast<std::uint64_t>(count.QuadPart);
    const std::uint64_t frequency = counterFrequency();
    return ticks / frequency * 1000U + ticks % frequency * 1000U / frequency;
}

std::int64_t SystemClock::unixMs() {
    // FILETIME counts 100 ns steps from 1601-01-01 UTC.
    constexpr std::int64_t kUnixEpochIn100Ns = 116'444'736'000'000'000;
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    const std::int64_t steps = static_cast<std::int64_t>(
        static_cast<std::uint64_t>(now.dwHighDateTime) << 32 | now.dwLowDateTime);
    return (steps - kUnixEpochIn100Ns) / 10'000;
}

}  // namespace dravensil
