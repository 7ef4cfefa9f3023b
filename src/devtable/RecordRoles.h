#pragma once
// What the table does beyond keeping records, shared by every table realisation. It keeps a
// write the host placed whole until the driver has taken it:
// - a store of a write request record with status byte 0 and the request byte set (the request
//   as the driver loaded it) is the driver's acknowledgement: the record's request byte is
//   cleared, and so is the device's byte of the write request summary (and the summary's byte 0
//   once no byte of a device is left). A store with status byte 0 and request byte 0 reports
//   only that the device is online: the record keeps what it holds, its status byte becomes 0;
// - a write request waits for a device that writes on request (mode 1 or 3) while the flag the
//   driver finds it by is set: its byte of the write request summary (devices 1..1023), or the
//   request byte of its write request record (devices 1024..1999, which have no summary byte),
//   and the write command can take it (RequestCanBeTaken): a flagged request it never takes
//   (request byte 0, an empty range) holds nothing back;
// - while a write request waits, loading record 20000 + d answers 0 (the driver then does not
//   store the data record), and a store of the data record takes only the status byte, so that
//   the values the host placed for the write stay until the write has taken them, an offline
//   store included;
// - loading record 20000 + d answers 0 also while the host holds the device back, and it leaves
//   the record buffer as it is.
// These roles belong to devices 1..1999, the range in which no two records of different devices
// share a number; the summary has a byte for devices 1..1023.
#include <cstdint>
#include <optional>

#include "devtable/DevDataStruct.h"
#include "devtable/RecordBuffer.h"

namespace dravensil {

// Device numbers whose records are numbered without clashes: device 0's data record would be
// the on-demand record 0, and from 2000 on records meet the store gates and write results.
inline constexpr std::uint16_t kFirstDeviceNumber = 1;
inline constexpr std::uint16_t kLastDeviceNumber = 1999;
// Devices that have a byte in the write request summary: those below its data area's size.
inline constexpr std::uint16_t kSummaryDevices = static_cast<std::uint16_t>(kDataAreaSize);

constexpr bool IsServedDeviceNumber(std::uint32_t device) {
    return device >= kFirstDeviceNumber && device <= kLastDeviceNumber;
}

// Whether a device writes on request (mode 1 or 3), so that a waiting request is its own.
constexpr bool WritesOnRequest(const DevDataStruct& record) {
    return record.mode == 1 || record.mode == 3;
}

// The device whose data record, write request record or store gate (20000 + d) this number is.
std::optional<std::uint16_t> dataRecordDevice(std::uint16_t recordNumber);
std::optional<std::uint16_t> writeRequestDevice(std::uint16_t recordNumber);
std::optional<std::uint16_t> storeGateDevice(std::uint16_t recordNumber);

// Marks a request of the device in the summary: byte 0 and, below 1024, the device's byte.
void flagSummary(RecordBuffer& summary, std::uint16_t device);
// Clears the device's byte after its acknowledgement; byte 0 stays set only while the byte of
// another device is set.
void clearSummaryFlag(RecordBuffer& summary, std::uint16_t device);

// The storage behind a table realisation, as the roles need it. A failed call answers false.
class RecordAccess {
public:
    virtual ~RecordAccess() = default;
    // A record's 1030 bytes; zeros when never stored.
    virtual bool load(std::uint16_t recordNumber, RecordBuffer& out) = 0;
    virtual bool store(std::uint16_t recordNumber, const RecordBuffer& in) = 0;
    // The device's parameter record; found false (and true answered) when there is none.
    virtual bool loadDevice(std::uint16_t device, DevDataStruct& out, bool& found) = 0;
};

// Whether the write command takes the request a write request record holds: its request byte is
// set and its range names at least one byte. The length wraps at 16 bits, as the write
// command's own count does, so a rangeEnd one below rangeStart names none.
constexpr bool RequestCanBeTaken(const RecordBuffer& request) {
    const auto length = static_cast<std::uint16_t>(request.rangeEnd - request.rangeStart + 1);
    return request.request != 0 && length != 0;
}

// Whether a write request waits for the device: its summary byte (below 1024) or its request
// byte (from 1024 on) is set, the device writes on request, and the write command can take the
// request (RequestCanBeTaken).
bool RequestWaits(RecordAccess& records, std::uint16_t device, bool& waits);

// Stores buffer as the record with the roles above. The caller makes it one transaction.
bool StoreWithRoles(RecordAccess& records, std::uint16_t recordNumber, const RecordBuffer& buffer);

}  // namespace dravensil
