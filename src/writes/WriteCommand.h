#pragma once
// The write command the poll cycle runs at the end of a pass for pendingDev: takes the request
// from the table, acknowledges it and sends it in the request form of the device's area kind.
#include <cstdint>

#include "link/PortContext.h"

namespace dravensil {

// Runs the write command for device d; the flags go to the after-write bookkeeping.
WriteFlags WriteCommand(PortContext& ctx, std::uint16_t d);

}  // namespace dravensil
