/*
 * Turns each port call's negative result into a failed PortCount, and polls the receive queue in 5
 * ms steps until enough bytes wait, the port fails, or the steps reach the limit.
 */
#include "link/WaitForBytes.h"

#include "serial/Frame.h"

namespace dravensil {
namespace {

constexpr std::uint32_t kWaitStepMs = 5;

PortCount countOf(int result) {
    if (result < 0)
        return {0, true};
    return {result, false};
}

}  // namespace

PortCount BytesWaiting(SerialPort& port) {
    return countOf(port.bytesWaiting());
}

PortCount ReadBytes(SerialPort& port, std::uint8_t* buffer, std::size_t n) {
    return countOf(port.read(buffer, n));
}

PortCount waitForBytes(SerialPort& port, Clock& clock, int wanted, std::uint32_t limit,
                       WaitRule rule) {
    PortCount waiting;
    // With kReplyWait and a limit of 100, t runs 0, 10, ..., 90: ten steps, about 50 ms of sleep.
    for (std::uint32_t t = 0; t < limit; t += rule.stepCount) {
        if (rule.start == WaitStart::SleepFirst)
            clock.sleepMs(kWaitStepMs);
        waiting = BytesWaiting(port);
        if (waiting.failed || waiting.count >= wanted)
            break;
        if (rule.start == WaitStart::LookFirst)
            clock.sleepMs(kWaitStepMs);
    }
    // This also applies when the loop stopped on enough bytes; a failure already carries count 0.
    if (rule.largeQueueAsNone && waiting.count > kMaxReportedRxBytes)
        waiting.count = 0;
    return waiting;
}

}  // namespace dravensil
