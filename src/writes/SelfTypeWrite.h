#pragma once
// Writes of a self-defined device type: the entries that a command's byte range touches (or
// whose write code asks for every command) are written with the request their area calls for,
// each to the entry's own station.
#include <cstdint>

#include "config/SelfTypeDoc.h"
#include "link/DeviceCall.h"
#include "link/PortLink.h"
#include "writes/WriteJob.h"

namespace dravensil {

// Whether the byte range touches an entry whose block starts at off: off <= S <= off + 2C or
// off <= E <= off + 2C, whatever the entry's format.
bool EntryTouched(const WriteRange& range, std::size_t off, std::uint16_t entryCount);

// Runs the command for the device over its type's entries. Returns writeAcked: true when every
// request whose answer counts was acknowledged. Requests of write code 2 entries, sent once
// whatever the answer, do not count, unless the command sent nothing else: then they all must
// be acknowledged. False when no request was sent.
bool WriteSelfType(PortLink& link, DeviceCall device, const WriteJob& job);

}  // namespace dravensil
