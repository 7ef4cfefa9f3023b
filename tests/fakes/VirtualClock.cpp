/*
 * Keeps one calendar start and an atomic count of elapsed virtual milliseconds; local time, Unix
 * time and monotonic time are all computed from these two on each call. Sleeping and advancing
 * both only add to the count, so every reading moves together. The start is turned into
 * milliseconds since 1970, treated as UTC, and back with std::chrono civil-date arithmetic.
 */
#include "fakes/VirtualClock.h"

#include <chrono>

namespace dravensil {

namespace {

constexpr std::int64_t kMsPerDay = 86'400'000;

// Milliseconds since 1970-01-01 00:00:00.000 of a calendar time, taken as if it were UTC so
// that the arithmetic has no time zone and no daylight saving gaps.
std::int64_t calendarToMs(const LocalTime& t) {
    using namespace std::chrono;
    const sys_days date =
        year{t.year} / month{static_cast<unsigned>(t.month)} / day{static_cast<unsigned>(t.day)};
    const std::int64_t days = date.time_since_epoch().count();
    return days * kMsPerDay + ((t.hour * 60LL + t.minute) * 60LL + t.second) * 1000LL +
           t.millisecond;
}

LocalTime msToCalendar(std::int64_t ms) {
    using namespace std::chrono;
    // Floor division: for ms = -1 this gives days 0 and inDay -1, which the branch turns into days
    // -1 and inDay 86,399,999, that is 1969-12-31 23:59:59.999.
    std::int64_t days = ms / kMsPerDay;
    std::int64_t inDay = ms % kMsPerDay;
    if (inDay < 0) {
        inDay += kMsPerDay;
        --days;
    }
    const sys_days date{std::chrono::days{days}};
    const year_month_day ymd{date};
    LocalTime t;
    t.year = static_cast<int>(ymd.year());
    t.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
    t.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
    // c_encoding counts Sunday as 0.
    t.dayOfWeek = static_cast<int>(weekday{date}.c_encoding());
    t.hour = static_cast<int>(inDay / 3'600'000);
    t.minute = static_cast<int>(inDay / 60'000 % 60);
    t.second = static_cast<int>(inDay / 1000 % 60);
    t.millisecond = static_cast<int>(inDay % 1000);
    return t;
}

}  // namespace

// The round trip through milliseconds rebuilds every field of the start from the date, dayOfWeek
// included.
VirtualClock::VirtualClock(LocalTime start) : start_(msToCalendar(calendarToMs(start))) {}

void VirtualClock::sleepMs(std::uint32_t ms) {
    elapsed_.fetch_add(ms);
}

LocalTime VirtualClock::localNow() {
    // This is the same sum that unixMs returns, so localNow is always the UTC reading of unixMs.
    return msToCalendar(calendarToMs(start_) + static_cast<std::int64_t>(elapsed_.load()));
}

std::uint64_t VirtualClock::monotonicMs() {
    return elapsed_.load();
}

std::int64_t VirtualClock::unixMs() {
    return calendarToMs(start_) + static_cast<std::int64_t>(elapsed_.load());
}

void VirtualClock::advanceMs(std::uint64_t ms) {
    elapsed_.fetch_add(ms);
}

}  // namespace dravensil
