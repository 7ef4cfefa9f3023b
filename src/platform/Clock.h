#pragma once
// Time as the engine sees it: millisecond sleeps and the local date and time with milliseconds.
// Port threads and the data log take a Clock so that tests can run them under virtual time.
#include <cstdint>

namespace dravensil {

// Local calendar time, as the host's logs and device clocks expect it.
struct LocalTime {
    int year = 1970;      // four digits
    int month = 1;        // 1..12
    int day = 1;          // 1..31
    int dayOfWeek = 4;    // 0 = Sunday .. 6 = Saturday
    int hour = 0;         // 0..23
    int minute = 0;       // 0..59
    int second = 0;       // 0..59
    int millisecond = 0;  // 0..999
};

// Thread safety: every member may be called from any thread.
class Clock {
public:
    virtual ~Clock() = default;
    // Blocks the calling thread for ms milliseconds (a virtual clock advances instead).
    virtual void sleepMs(std::uint32_t ms) = 0;
    // Local date and time now.
    virtual LocalTime localNow() = 0;
    // Milliseconds on a monotonic scale, for bounds on waits; never goes back.
    virtual std::uint64_t monotonicMs() = 0;
    // Milliseconds since 1970-01-01 00:00:00 UTC, for times that outlive the process (such as
    // when a device last answered); follows changes of the system time.
    virtual std::int64_t unixMs() = 0;
};

}  // namespace dravensil
