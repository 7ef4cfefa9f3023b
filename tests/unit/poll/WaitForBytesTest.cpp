/*
 * Checks how waitForBytes polls a scripted serial port on a virtual clock. Each case queues bytes
 * to arrive at a set time, runs one wait, then compares the returned count, the failure flag and
 * the elapsed virtual time. The table tests cover kReplyWait and then WaitRule variants that
 * differ in how the wait starts and how much each step counts. Further tests check three more
 * things: a zero limit never queries the port; a vanished port ends the wait and stays failed for
 * BytesWaiting and ReadBytes; and a reply scripted with replyNext is timed from the SendFrame
 * write.
 */
#include "link/WaitForBytes.h"

#include <gtest/gtest.h>

#include <vector>

#include "fakes/ScriptedSerialPort.h"
#include "fakes/VirtualClock.h"
#include "serial/Frame.h"

namespace dravensil {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The reply wait of most dialogues: each step sleeps 5 ms, looks once and counts 10 towards the
// limit.
struct WaitCase {
    const char* name;
    // Each kReplyWait step counts 10 toward this, so the wait runs limit / 10 steps rounded up, 5
    // ms each: 100 gives 10 steps (50 ms), 91 still gives 10, and 90 gives 9 (45 ms).
    std::uint16_t limit;
    int wanted;
    std::size_t arriving;     // bytes the device sends
    std::uint32_t arrivalMs;  // when they all arrive
    int expectedResult;
    std::uint64_t expectedElapsedMs;
};

// Bytes arriving at 23 ms are missed by the looks at 5, 10, 15 and 20 ms and are seen at 25 ms.
// More than 1030 waiting bytes read as 0, yet that first look still ends the wait at 5 ms.
TEST(WaitForBytes, ReplyWaitStepAccountingAndResult) {
    const WaitCase cases[] = {
        {"stops at the first look that sees enough", 100, 8, 8, 23, 8, 25},
        {"bytes already there are seen at the first look", 100, 8, 8, 0, 8, 5},
        {"more than wanted is fine", 100, 8, 12, 0, 12, 5},
        {"silence runs limit/10 steps", 100, 8, 0, 0, 0, 50},
        {"a limit not a multiple of 10 rounds up", 91, 8, 0, 0, 0, 50},
        {"limit 90 is nine steps", 90, 8, 0, 0, 0, 45},
        {"arrival after the last look is not seen", 100, 8, 8, 51, 0, 50},
        {"a partial reply gives its count at the limit", 100, 8, 3, 12, 3, 50},
        {"1030 waiting is still reported", 100, 8, 1030, 0, 1030, 5},
        {"more than 1030 waiting reads as none", 100, 8, 1031, 0, 0, 5},
        {"limit 0 gives 0 without looking", 0, 8, 8, 0, 0, 0},
    };
    // A fresh clock and port per case, so every arrival time and expected elapsed time counts from
    // 0.
    for (const auto& c : cases) {
        VirtualClock clock;
        ScriptedSerialPort port(clock);
        if (c.arriving > 0) {
            // All of a case's bytes become visible together at arrivalMs.
            port.arrive(Bytes(c.arriving, 0x11), c.arrivalMs);
        }
        const PortCount result = waitForBytes(port, clock, c.wanted, c.limit, kReplyWait);
        EXPECT_FALSE(result.failed) << c.name;
        EXPECT_EQ(result.count, c.expectedResult) << c.name;
        EXPECT_EQ(clock.elapsedMs(), c.expectedElapsedMs) << c.name;
    }
}

// The other variants: looking first saves the first sleep; a step may count 5 instead of 10; a
// wait that keeps large queues reports them.
TEST(WaitForBytes, VariantsDifferInFirstSleepStepCountAndLargeQueues) {
    // The WaitRule sets whether the first look comes before the first sleep, and how much each
    // step counts toward the limit.
    struct Case {
        const char* name;
        WaitRule rule;
        std::size_t arriving;
        std::uint32_t arrivalMs;
        int expectedResult;
        std::uint64_t expectedElapsedMs;
    } cases[] = {
        {"look first sees waiting bytes at once", {WaitStart::LookFirst, 10, false}, 8, 0, 8, 0},
        {"look first, silence", {WaitStart::LookFirst, 10, false}, 0, 0, 0, 50},
        {"look first, arrival between looks", {WaitStart::LookFirst, 5, false}, 8, 12, 8, 15},
        {"5 per step doubles the steps", {WaitStart::SleepFirst, 5, false}, 0, 0, 0, 100},
        {"large queue kept", {WaitStart::LookFirst, 5, false}, 1031, 0, 1031, 0},
    };
    for (const auto& c : cases) {
        VirtualClock clock;
        ScriptedSerialPort port(clock);
        if (c.arriving > 0) {
            port.arrive(Bytes(c.arriving, 0x11), c.arrivalMs);
        }
        // Every case waits for 8 bytes with limit 100. At 5 per step that is 20 steps, so silence
        // lasts 100 ms. Looking first at 0, 5, 10 and 15 ms sees bytes that arrive at 12 ms on the
        // look at 15 ms.
        const PortCount result = waitForBytes(port, clock, 8, 100, c.rule);
        EXPECT_EQ(result.count, c.expectedResult) << c.name;
        EXPECT_EQ(clock.elapsedMs(), c.expectedElapsedMs) << c.name;
    }
}

TEST(WaitForBytes, LimitZeroDoesNotTouchThePort) {
    VirtualClock clock;
    ScriptedSerialPort port(clock);
    // The armed failure would hit the next port call, so it is still pending only if the
    // zero-limit wait never queries the port.
    port.failNextCall();
    EXPECT_EQ(waitForBytes(port, clock, 8, 0, kReplyWait).count, 0);
    EXPECT_EQ(port.bytesWaiting(), -1) << "the failure was still pending";
}

TEST(WaitForBytes, FailedPortEndsTheWaitAtItsFirstLook) {
    VirtualClock clock;
    ScriptedSerialPort port(clock);
    port.arrive(Bytes(8, 0x11));
    // Bytes are queued before the port vanishes, so the failure, not an empty queue, decides the
    // result.
    port.vanish();
    const PortCount waited = waitForBytes(port, clock, 8, 60, kReplyWait);
    EXPECT_TRUE(waited.failed);
    EXPECT_EQ(waited.count, 0);
    // One 5 ms sleep, then the first look fails and the wait stops well short of its limit of 60.
    EXPECT_EQ(clock.elapsedMs(), 5U);
    std::uint8_t buffer[8] = {};
    // The failure persists: later queries and reads also report it, and no bytes are read.
    EXPECT_TRUE(BytesWaiting(port).failed);
    const PortCount read = ReadBytes(port, buffer, sizeof buffer);
    EXPECT_TRUE(read.failed);
    EXPECT_EQ(read.count, 0);
}

TEST(WaitForBytes, ReplyToAWriteIsTimedFromTheWrite) {
    VirtualClock clock;
    ScriptedSerialPort port(clock);
    port.replyNext(Bytes(9, 0x22), 30, 2);  // first byte at 30 ms, last at 46 ms
    const Bytes request = {0x01, 0x03, 0x00, 0x00, 0x00, 0x0A};
    std::size_t written = 0;
    // The scripted reply's schedule starts at this write, not at the wait.
    SendFrame("1", port, request.data(), request.size(), written);
    // Looks fall at 5, 10, ... ms. At 45 ms only the 8 bytes due from 30 to 44 ms are there, so
    // the look at 50 ms is the first to see all 9.
    EXPECT_EQ(waitForBytes(port, clock, 9, 1000, kReplyWait).count, 9);
    EXPECT_EQ(clock.elapsedMs(), 50U);
}

}  // namespace
}  // namespace dravensil
