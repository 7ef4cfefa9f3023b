#pragma once
// The dialogues' reading of the receive queue. A port reports a failure through its return
// value; these calls turn it into one outcome, PortCount::failed, that each dialogue maps to
// its own text.
#include <cstddef>
#include <cstdint>

#include "platform/Clock.h"
#include "platform/SerialPort.h"

namespace dravensil {

// What a call on the receive queue gave: a byte count, or the port's failure.
struct PortCount {
    int count = 0;        // bytes waiting or read; 0 when the port failed
    bool failed = false;  // the port answered with a failure
};

// Bytes waiting in the receive queue.
PortCount BytesWaiting(SerialPort& port);
// Reads up to n bytes; the count read.
PortCount ReadBytes(SerialPort& port, std::uint8_t* buffer, std::size_t n);

// Whether a wait sleeps before its first look at the queue or looks before its first sleep.
enum class WaitStart { SleepFirst, LookFirst };

// How a dialogue waits for its reply. Every step sleeps 5 ms and looks once.
struct WaitRule {
    WaitStart start;
    std::uint32_t stepCount;  // what one step counts towards the limit
    bool largeQueueAsNone;    // more than 1030 waiting bytes are reported as none
};

// Sleep first, 10 per step, more than 1030 bytes read as none: the wait of most dialogues.
inline constexpr WaitRule kReplyWait{WaitStart::SleepFirst, 10, true};

// Steps until at least wanted bytes wait or the steps have counted up to limit (a limit of 0
// takes no step and gives 0). Gives the bytes waiting at the last look, or the port's failure
// at the look that met it.
PortCount waitForBytes(SerialPort& port, Clock& clock, int wanted, std::uint32_t limit,
                       WaitRule rule);

}  // namespace dravensil
