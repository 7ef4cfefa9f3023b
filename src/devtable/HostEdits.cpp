/*
 * Checks what a host command asks and builds an error message naming the offending values. It then
 * applies a patch or a write request through EditedRecords, so each editor supplies the loads and
 * stores inside its own transaction. PatchRecord and PlaceWriteRequest copy without bounds checks
 * of their own, so the caller runs the matching check first.
 */
#include "devtable/HostEdits.h"

#include <cstring>

#include "devtable/RecordNumbers.h"
#include "devtable/RecordRoles.h"

namespace dravensil {

bool CheckServedDevice(std::uint16_t device, std::string& error) {
    if (IsServedDeviceNumber(device))
        return true;
    error = "device " + std::to_string(device) + " is outside " +
            std::to_string(kFirstDeviceNumber) + ".." + std::to_string(kLastDeviceNumber);
    return false;
}

bool CheckRecordPatch(std::size_t offset, std::size_t size, std::string& error) {
    // Testing offset first keeps the subtraction from wrapping. With a 1030-byte record, offset
    // 1020 with 10 bytes passes (10 <= 10), and 11 bytes fails.
    if (offset <= sizeof(RecordBuffer) && size <= sizeof(RecordBuffer) - offset)
        return true;
    error = "bytes " + std::to_string(offset) + ".." + std::to_string(offset + size - 1) +
            " pass the end of the " + std::to_string(sizeof(RecordBuffer)) + "-byte record";
    return false;
}

bool CheckWriteRequest(std::uint16_t device, std::uint16_t start,
                       std::span<const std::uint8_t> values, std::span<const std::uint8_t> mask,
                       std::string& error) {
    if (!CheckServedDevice(device, error))
        return false;
    // The start test comes before the subtraction so it cannot wrap. Empty values are refused so
    // that the inclusive range end of start + size - 1 never falls below start.
    if (values.empty() || start >= kDataAreaSize || values.size() > kDataAreaSize - start) {
        error = "the values must lie within data bytes 0.." + std::to_string(kDataAreaSize - 1);
        return false;
    }
    // An empty mask means that no mask record is written.
    if (!mask.empty() && mask.size() != values.size()) {
        error = "the mask must have as many bytes as the values";
        return false;
    }
    return true;
}

RecordBuffer NotReadYetRecord() {
    // Value-initialised, so every byte but status is zero.
    RecordBuffer record{};
    record.status = 1;
    return record;
}

std::string NotEmptyMessage(const TableCounts& counts) {
    return "the table already holds " + std::to_string(counts.devices) + " devices, " +
           std::to_string(counts.records) + " records, " + std::to_string(counts.holds) +
           " holds and " + std::to_string(counts.stats) +
           " line statistics rows: a copy goes only into an empty table";
}

bool PatchRecord(EditedRecords& records, std::uint16_t recordNumber, std::size_t offset,
                 std::span<const std::uint8_t> bytes) {
    RecordBuffer record;
    if (!records.loadForChange(recordNumber, record))
        return false;
    // The offset counts from the first byte of the whole record image, not from the data area.
    std::memcpy(reinterpret_cast<std::uint8_t*>(&record) + offset, bytes.data(), bytes.size());
    return records.store(recordNumber, record);
}

bool PlaceWriteRequest(EditedRecords& records, std::uint16_t device, std::uint16_t start,
                       std::span<const std::uint8_t> values, std::span<const std::uint8_t> mask) {
    RecordBuffer data;
    RecordBuffer request;
    RecordBuffer maskRecord;
    RecordBuffer summary;
    // The loads run in the shared lock order. The mask record is loaded only when a mask is given.
    // The first failure stops the chain before anything is stored.
    if (!records.loadForChange(dataRecord(device), data) ||
        !records.loadForChange(writeRequestRecord(device), request) ||
        (!mask.empty() && !records.loadForChange(writeMaskRecord(device), maskRecord)) ||
        !records.loadForChange(kWriteSummaryRecord, summary))
        return false;
    std::memcpy(data.data + start, values.data(), values.size());
    request.rangeStart = start;
    // The range is inclusive: start 10 with 3 values gives rangeEnd 12.
    request.rangeEnd = static_cast<std::uint16_t>(start + values.size() - 1);
    request.status = 1;
    request.request = 1;
    flagSummary(summary, device);
    // Any failed store returns false, and the editor's transaction then keeps none of the changes.
    if (!mask.empty()) {
        std::memcpy(maskRecord.data + start, mask.data(), mask.size());
        if (!records.store(writeMaskRecord(device), maskRecord))
            return false;
    }
    return records.store(dataRecord(device), data) &&
           records.store(writeRequestRecord(device), request) &&
           records.store(kWriteSummaryRecord, summary);
}

}  // namespace dravensil
