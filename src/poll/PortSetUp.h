#pragma once
// The set-up of a port thread: its table view, the launcher re-arm, the database mutex, the
// per-device state and the open port.
#include "link/PortContext.h"

namespace dravensil {

// Prepares ctx for the poll cycle. False on an early end (no device range, no mutex, closing or
// host gone while the port could not be opened, nothing left to serve); what was made so far is
// released with ctx.
bool SetUpPortThread(PortContext& ctx);

// Releases what the thread holds, in order: the devices' records and configuration, the
// per-device state, the mutex handle, the port, then the table view.
void ReleasePortContext(PortContext& ctx);

}  // namespace dravensil
