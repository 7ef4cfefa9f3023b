#pragma once
// The standard read: a device's coil, input or register area fetched in blocks with Modbus
// functions 1 to 4, the data placed unchanged (or one byte per coil) into the record buffer.
#include <cstdint>

#include "link/DeviceCall.h"
#include "link/DialogueOutcome.h"
#include "link/PortLink.h"

namespace dravensil {

// Reads every block of the device's area over the open port into data. Succeeds only when all
// blocks were read and placed; the text is that of the last exchange (none for an area of no
// units).
DialogueOutcome StandardRead(PortLink& link, DeviceCall device, DataArea data);

}  // namespace dravensil
