#pragma once
// Single-point writes: one coil (function 5) or one register (function 6) per request. A
// request that is not acknowledged does not stop the command, but makes it a failed write:
// each form answers writeAcked true only when every request it sent was acknowledged.
#include <cstdint>

#include "link/DeviceCall.h"
#include "link/PortLink.h"
#include "writes/WriteJob.h"

namespace dravensil {

// The coils the mask marks in bytes rangeStart and, unless the range is one byte,
// rangeStart + 1; lowest bit first, frameDelay after each of the eight bits of a byte. The
// second byte's requests pause 10 ms more after every attempt. Returns writeAcked; false when
// the mask marks no coil.
bool WriteSingleCoils(PortLink& link, DeviceCall device, const WriteJob& job);

// One coil per data byte (kind 0x10): on when the byte is not 0; frameDelay after each.
bool WriteCoilPerByte(PortLink& link, DeviceCall device, const WriteJob& job);

// One register per two data bytes (kind 0x40), high byte first as stored; frameDelay after each.
bool WriteSingleRegisters(PortLink& link, DeviceCall device, const WriteJob& job);

}  // namespace dravensil
