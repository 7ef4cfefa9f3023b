/*
 * Carries out the table's write-holding roles over any RecordAccess. StoreWithRoles sorts a store
 * by record number: a write request record stored with status 0 becomes an acknowledgement or a
 * status-only update, a data record stored while RequestWaits says a request waits keeps all but
 * its status, and anything else is stored as given. RequestWaits reads the summary, then the
 * request record, then the device's parameter record, stopping at the first that settles the
 * answer.
 */
#include "devtable/RecordRoles.h"

#include "devtable/RecordNumbers.h"

namespace dravensil {
namespace {

// The device whose record of the given base this number is, for devices 1..1999.
std::optional<std::uint16_t> deviceOf(std::uint16_t base, std::uint16_t recordNumber) {
    // Bounds are 32-bit so the sums cannot wrap. For base 1000, low 1001 covers records 1001..1999
    // (devices 1..999) and high 12000 covers 12000..12999 (devices 1000..1999).
    const std::uint32_t low = deviceRecord(base, kFirstDeviceNumber);
    const std::uint32_t high = deviceRecord(base, 1000);
    if (recordNumber >= low && recordNumber < low + (1000 - kFirstDeviceNumber))
        return static_cast<std::uint16_t>(recordNumber - low + kFirstDeviceNumber);
    if (recordNumber >= high && recordNumber <= high + (kLastDeviceNumber - 1000))
        return static_cast<std::uint16_t>(recordNumber - high + 1000);
    return std::nullopt;
}

bool AcknowledgeRequest(RecordAccess& records, std::uint16_t device, std::uint16_t recordNumber) {
    RecordBuffer request;
    RecordBuffer summary;
    // Both records are loaded before either changes; only the status and request bytes are
    // cleared, while the data and range stay.
    if (!records.load(recordNumber, request) || !records.load(kWriteSummaryRecord, summary))
        return false;
    request.status = 0;
    request.request = 0;
    clearSummaryFlag(summary, device);
    return records.store(recordNumber, request) && records.store(kWriteSummaryRecord, summary);
}

// Keeps the record as stored but for its status byte.
bool StoreStatusOnly(RecordAccess& records, std::uint16_t recordNumber, std::uint8_t status) {
    RecordBuffer kept;
    if (!records.load(recordNumber, kept))
        return false;
    kept.status = status;
    return records.store(recordNumber, kept);
}

}  // namespace

std::optional<std::uint16_t> dataRecordDevice(std::uint16_t recordNumber) {
    return deviceOf(0, recordNumber);
}

std::optional<std::uint16_t> writeRequestDevice(std::uint16_t recordNumber) {
    return deviceOf(1000, recordNumber);
}

std::optional<std::uint16_t> storeGateDevice(std::uint16_t recordNumber) {
    const std::uint32_t first = writeResultGoodRecord(0);
    // Record 20005 gives device 5; 20000 and numbers above 21999 give none.
    if (recordNumber >= first + kFirstDeviceNumber && recordNumber <= first + kLastDeviceNumber)
        return static_cast<std::uint16_t>(recordNumber - first);
    return std::nullopt;
}

void flagSummary(RecordBuffer& summary, std::uint16_t device) {
    summary.data[0] = 1;
    // Devices from 1024 on set only byte 0.
    if (device < kSummaryDevices)
        summary.data[device] = 1;
}

void clearSummaryFlag(RecordBuffer& summary, std::uint16_t device) {
    // Device 0 is skipped, since its byte is the any-request flag; byte 0 then clears only when
    // bytes 1..1023 are all zero.
    if (device != 0 && device < kSummaryDevices)
        summary.data[device] = 0;
    bool waiting = false;
    for (std::size_t j = 1; j < kDataAreaSize && !waiting; ++j)
        waiting = summary.data[j] != 0;
    if (!waiting)
        summary.data[0] = 0;
}

bool RequestWaits(RecordAccess& records, std::uint16_t device, bool& waits) {
    waits = false;
    // A zero summary byte settles the answer without reading the request record; devices from 1024
    // on go straight to it.
    if (device < kSummaryDevices) {
        RecordBuffer summary;
        if (!records.load(kWriteSummaryRecord, summary))
            return false;
        if (summary.data[device] == 0)
            return true;
    }
    // The request itself: a flag for a request the write command never takes (request byte 0,
    // an empty range) would hold the device's values back for good.
    RecordBuffer request;
    if (!records.load(writeRequestRecord(device), request))
        return false;
    if (!RequestCanBeTaken(request))
        return true;
    // Only a device that writes on request takes the request: one flagged for another device
    // does not hold back its values.
    DevDataStruct record{};
    bool found = false;
    if (!records.loadDevice(device, record, found))
        return false;
    waits = found && WritesOnRequest(record);
    return true;
}

bool StoreWithRoles(RecordAccess& records, std::uint16_t recordNumber, const RecordBuffer& buffer) {
    // A write request store with a non-zero status matches no data record number either, so it is
    // stored as given at the end.
    if (const auto device = writeRequestDevice(recordNumber); device && buffer.status == 0) {
        if (buffer.request != 0)
            return AcknowledgeRequest(records, *device, recordNumber);
        return StoreStatusOnly(records, recordNumber, 0);
    }
    if (const auto device = dataRecordDevice(recordNumber)) {
        bool waits = false;
        if (!RequestWaits(records, *device, waits))
            return false;
        if (waits)
            return StoreStatusOnly(records, recordNumber, buffer.status);
    }
    return records.store(recordNumber, buffer);
}

}  // namespace dravensil
