#pragma once
// The poll cycle of a port thread: passes over the port's devices, each visit deciding whether
// the device is due, re-opening the port for a failing device, reading it, recording the outcome
// and scheduling write commands between the reads.
#include <cstdint>

#include "link/PortContext.h"

namespace dravensil {

// Runs passes until the status window closes or the host's main window is gone.
void RunPollCycle(PortContext& ctx);

// One pass: reads the window's visibility, sleeps 30 ms, visits from resumeDev on until a visit
// ends the pass or the range is done, then runs the pending write command if any.
void RunPass(PortContext& ctx);

// One visit at device number d. False when the pass ends here. d may be moved back so that the
// next visit (d + 1) serves a retry or a device taken for a write.
bool VisitDevice(PortContext& ctx, std::int32_t& d);

}  // namespace dravensil
