#pragma once
// Raw-frame reads: a ready-made request from the add-on entry, sent with a Modbus CRC appended
// (kind 0x100000) or exactly as given (kind 0x200000); the reply is kept as it arrives.
#include <cstdint>

#include "link/DeviceCall.h"
#include "link/DialogueOutcome.h"
#include "link/PortLink.h"

namespace dravensil {

// Expected reply length E from the record's count: count + 2 with the CRC, count without.
int ExpectedRawReplyLength(std::int32_t areaKind, std::uint16_t count);

// Reads a device of kind 0x100000 or 0x200000 into data. At most 1024 bytes of a reply of open
// length are taken, so the data area is never overrun. A silent device whose expected length
// does not mean "no reply" gives an outcome without text.
DialogueOutcome ReadRawFrame(PortLink& link, DeviceCall device, DataArea data);

}  // namespace dravensil
