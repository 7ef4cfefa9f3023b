#pragma once
// Pauses of the pacing that the poll cycle owes rather than sleeps at once. Pauses that follow
// each other with no use of the line or the table between them (the pause after a good read
// and the visit pause; the last visit pause and the pass pause) are slept as one pause of their
// sum, just before the line or the table is used again: every exchange and every store happens
// at the same moment as with separate sleeps, for one wake-up instead of two.
#include <cstdint>

#include "link/PortContext.h"

namespace dravensil {

// Adds ms to the pause owed.
inline void Pause(PortContext& ctx, std::uint32_t ms) {
    ctx.owedPauseMs += ms;
}

// Sleeps the pause owed, if any. Called before the line or the table is used.
inline void PayPause(PortContext& ctx) {
    if (ctx.owedPauseMs == 0)
        return;
    ctx.env.clock.sleepMs(ctx.owedPauseMs);
    ctx.owedPauseMs = 0;
}

}  // namespace dravensil
