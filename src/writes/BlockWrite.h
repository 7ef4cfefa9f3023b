#pragma once
// Block writes: the command's range in chunks of at most 200 bytes, function 15 for coil areas
// and 16 for register areas.
#include <cstdint>

#include "link/DeviceCall.h"
#include "link/PortLink.h"
#include "writes/WriteJob.h"

namespace dravensil {

// Sends the job's range of the device chunk by chunk, stopping at the first chunk that is not
// acknowledged and pausing frameDelay after each acknowledged one. Returns writeAcked: that of
// the last chunk exchanged.
bool WriteBlock(PortLink& link, DeviceCall device, const WriteJob& job);

}  // namespace dravensil
