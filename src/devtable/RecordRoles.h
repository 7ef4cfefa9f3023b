#pragma once
// What the table does beyond keeping records, shared by every table realisation:
// - a store of a write request record with status byte 0 is the driver's acknowledgement: the
//   record's request byte is cleared, and so is the device's byte of the write request summary
//   (and the summary's byte 0 once no request is left), so that a write is not repeated;
// - loading record 20000 + d answers whether device d's data record may be stored, and leaves
//   the record buffer as it is.
// Both apply to devices 0..1999, the range in which record numbers are unique; the summary has a
// byte for devices 0..1023 (byte 0 doubles as device 0's byte).
#include <cstdint>
#include <optional>

#include "devtable/RecordBuffer.h"

namespace dravensil {

// Devices whose records are numbered without clashes.
inline constexpr std::uint16_t kUniqueDevices = 2000;
// Devices that have a byte in the write request summary.
inline constexpr std::uint16_t kSummaryDevices = static_cast<std::uint16_t>(kDataAreaSize);

// The device whose write request record has this number, if any.
std::optional<std::uint16_t> writeRequestDevice(std::uint16_t recordNumber);
// The device whose store gate (20000 + d) this number is, if any.
std::optional<std::uint16_t> storeGateDevice(std::uint16_t recordNumber);

// Marks a request of the device in the summary: byte 0 and, below 1024, the device's byte.
void flagSummary(RecordBuffer& summary, std::uint16_t device);
// Clears the device's byte after its acknowledgement; byte 0 stays set only while another
// device's byte is set or (for another device than 0) device 0 still has a request.
void clearSummaryFlag(RecordBuffer& summary, std::uint16_t device, bool deviceZeroPending);

}  // namespace dravensil
