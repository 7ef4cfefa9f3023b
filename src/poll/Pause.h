#pragma once
// Pauses of the pacing that the poll cycle owes rather than sleeps at once. Pauses that follow
// each other with no use of the line or the table between them (the pause after a good read
// and the visit pause; the last visit pause and the pass pause) are slept as one pause of their
// sum, just before the line or the table is used again: every exchange and every store happens
// at the same moment as with separate sleeps, for one wake-up instead of two.
#include <cstdint>

#include "platform/Clock.h"

namespace dravensil {

// Adds ms to the pause owed, owedMs.
inline void Pause(std::uint32_t& owedMs, std::uint32_t ms) {
    owedMs += ms;
}

// Sleeps the pause owed, if any, on clock. Called before the line or the table is used.
inline void PayPause(std::uint32_t& owedMs, Clock& clock) {
    if (owedMs == 0)
        return;
    clock.sleepMs(owedMs);
    owedMs = 0;
}

}  // namespace dravensil
