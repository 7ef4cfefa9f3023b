/*
 * Derives a driver's lock key pair from its name and formats millisecond timestamps as UTC text
 * for showing leaders.
 */
#include "devtable/Leadership.h"

#include <chrono>
#include <cstdio>

namespace dravensil {

LeadershipKey LeadershipKeyOf(std::string_view driverName) {
    std::uint32_t hash = 0x811C9DC5u;
    for (const char c : driverName) {
        // FNV-1a XORs each byte in before the multiply, and the multiply wraps modulo 2^32.
        hash ^= static_cast<std::uint8_t>(c);
        hash *= 0x01000193u;
    }
    // The casts keep the bit pattern, so a hash above 0x7FFFFFFF becomes a negative key.
    return LeadershipKey{static_cast<std::int32_t>(0x4B445442u), static_cast<std::int32_t>(hash)};
}

std::string UtcText(std::int64_t ms) {
    using namespace std::chrono;
    const sys_time<milliseconds> at{milliseconds(ms)};
    // Flooring to whole days also handles times before 1970, so the time of day is always the
    // non-negative remainder.
    const auto day = floor<days>(at);
    const year_month_day date{day};
    const hh_mm_ss time{floor<seconds>(at - day)};
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d UTC",
                  static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                  static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return text;
}

}  // namespace dravensil
