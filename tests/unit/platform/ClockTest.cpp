/*
 * Tests two clocks behind one interface. One is a virtual clock that starts at a given local time
 * and moves only when slept or advanced; the other is the system clock. The virtual cases check
 * how milliseconds carry into days, months and years, how the day of week is derived, that sleeps
 * from several threads add up, and that Unix milliseconds treat the start as UTC. The system cases
 * check only ranges and ordering against real time.
 */
#include "fakes/VirtualClock.h"
#include "platform/Clock.h"
#include "platform/SystemClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace dravensil {
namespace {

// Fills every field but dayOfWeek, because the virtual clock derives that from the date.
LocalTime at(int year, int month, int day, int hour, int minute, int second, int ms) {
    LocalTime t;
    t.year = year;
    t.month = month;
    t.day = day;
    t.hour = hour;
    t.minute = minute;
    t.second = second;
    t.millisecond = ms;
    return t;
}

// dayOfWeek counts from Sunday as 0, so 2021-03-05, a Friday, is 5, and 1970-01-01, a Thursday, is
// 4.
void expectTime(const LocalTime& t, int year, int month, int day, int dayOfWeek, int hour,
                int minute, int second, int ms) {
    EXPECT_EQ(t.year, year);
    EXPECT_EQ(t.month, month);
    EXPECT_EQ(t.day, day);
    EXPECT_EQ(t.dayOfWeek, dayOfWeek);
    EXPECT_EQ(t.hour, hour);
    EXPECT_EQ(t.minute, minute);
    EXPECT_EQ(t.second, second);
    EXPECT_EQ(t.millisecond, ms);
}

// 15:30:00.000 plus 1500 ms slept and 60000 ms advanced is 61500 ms later, which is 15:31:01.500.
// Sleeping moves the clock without waiting, and elapsed and monotonic time both start at zero.
TEST(VirtualClock, SleepAdvancesTimeAtOnce) {
    VirtualClock clock(at(2021, 3, 5, 15, 30, 0, 0));
    clock.sleepMs(1500);
    clock.advanceMs(60'000);
    expectTime(clock.localNow(), 2021, 3, 5, 5, 15, 31, 1, 500);
    EXPECT_EQ(clock.elapsedMs(), 61'500U);
    EXPECT_EQ(clock.monotonicMs(), 61'500U);
}

TEST(VirtualClock, CarriesAcrossMidnightMonthAndYear) {
    struct Case {
        LocalTime start;
        std::uint64_t advance;
        LocalTime expected;
        int dayOfWeek;
    };
    const Case cases[] = {
        // 12:09:59.999 + 1 ms starts a new ten-minute slot
        {at(2021, 3, 5, 12, 9, 59, 999), 1, at(2021, 3, 5, 12, 10, 0, 0), 5},
        // midnight
        {at(2021, 3, 5, 23, 59, 59, 999), 1, at(2021, 3, 6, 0, 0, 0, 0), 6},
        // end of a 30-day month
        {at(2021, 4, 30, 23, 59, 59, 500), 500, at(2021, 5, 1, 0, 0, 0, 0), 6},
        // February of a leap year and of a common year
        {at(2024, 2, 28, 23, 0, 0, 0), 3'600'000, at(2024, 2, 29, 0, 0, 0, 0), 4},
        {at(2023, 2, 28, 23, 0, 0, 0), 3'600'000, at(2023, 3, 1, 0, 0, 0, 0), 3},
        // new year
        {at(2021, 12, 31, 23, 59, 59, 0), 2000, at(2022, 1, 1, 0, 0, 1, 0), 6},
        // forty days at once
        {at(2021, 1, 1, 8, 0, 0, 0), 40ULL * 86'400'000, at(2021, 2, 10, 8, 0, 0, 0), 3},
    };
    // Each case starts a fresh clock so carries never pile up across rows. Forty days from January
    // 1 run through January's 31 days to February 10.
    for (const Case& c : cases) {
        VirtualClock clock(c.start);
        clock.advanceMs(c.advance);
        const LocalTime& e = c.expected;
        SCOPED_TRACE(testing::Message() << e.year << '-' << e.month << '-' << e.day);
        expectTime(clock.localNow(), e.year, e.month, e.day, c.dayOfWeek, e.hour, e.minute,
                   e.second, e.millisecond);
    }
}

TEST(VirtualClock, ComputesDayOfWeekOfTheStart) {
    LocalTime start = at(2021, 3, 5, 0, 0, 0, 0);
    start.dayOfWeek = 0;  // wrong on purpose: the clock derives it from the date
    VirtualClock clock(start);
    EXPECT_EQ(clock.localNow().dayOfWeek, 5);
}

// Four threads each sleep 5 ms a thousand times, so 4 × 1000 × 5 = 20000 ms; a lost update would
// show as less. A default clock starts at 1970-01-01 00:00:00, so the end is 00:00:20.
TEST(VirtualClock, SleepsFromManyThreadsAddUp) {
    VirtualClock clock;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&clock] {
            for (int i = 0; i < 1000; ++i) {
                clock.sleepMs(5);
                (void)clock.localNow();
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(clock.elapsedMs(), 20'000U);
    expectTime(clock.localNow(), 1970, 1, 1, 4, 0, 0, 20, 0);
}

TEST(SystemClock, GivesAPlausibleLocalTimeAndAMonotonicScale) {
    SystemClock clock;
    const LocalTime now = clock.localNow();
    EXPECT_GE(now.year, 2020);
    EXPECT_TRUE(now.month >= 1 && now.month <= 12);
    EXPECT_TRUE(now.day >= 1 && now.day <= 31);
    EXPECT_TRUE(now.dayOfWeek >= 0 && now.dayOfWeek <= 6);
    EXPECT_TRUE(now.millisecond >= 0 && now.millisecond <= 999);
    // Only a lower bound is checked, since a real sleep of 2 ms can overrun.
    const std::uint64_t before = clock.monotonicMs();
    clock.sleepMs(2);
    EXPECT_GE(clock.monotonicMs(), before + 2);
}

TEST(Clocks, UnixMillisecondsCountFromTheEpochInUtc) {
    // The virtual clock takes its start as UTC: 2021-03-05 12:34:56.789 is 1614947696789 ms.
    VirtualClock virtualClock(at(2021, 3, 5, 12, 34, 56, 789));
    EXPECT_EQ(virtualClock.unixMs(), 1'614'947'696'789);
    // 56.789 s plus 1.211 s is exactly 58.000 s, so the last three digits come out zero.
    virtualClock.sleepMs(1211);
    EXPECT_EQ(virtualClock.unixMs(), 1'614'947'698'000);

    SystemClock systemClock;
    // The system clock is read again directly, and a second either way is allowed because the two
    // reads happen at different instants.
    const auto expected = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
    EXPECT_NEAR(static_cast<double>(systemClock.unixMs()), static_cast<double>(expected), 1000.0);
}

}  // namespace
}  // namespace dravensil
