#pragma once
// The standard read: a device's coil, input or register area fetched in blocks with Modbus
// functions 1 to 4, the data placed unchanged (or one byte per coil) into the record buffer.
#include <cstdint>

#include "link/DialogueOutcome.h"
#include "link/PortContext.h"

namespace dravensil {

// Reads every block of device d's area over the open port. Succeeds only when all blocks were
// read and placed; the text is that of the last exchange (none for an area of no units).
DialogueOutcome StandardRead(PortContext& ctx, std::uint16_t d);

}  // namespace dravensil
