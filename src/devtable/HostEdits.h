#pragma once
// The host's edits of the device table that follow the same rule on every engine: the checks of
// what a command asks, with their messages, and the record changes of a patch and of a write
// request. Each editor runs them inside its own transaction over its own records.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "devtable/RecordBuffer.h"
#include "devtable/TableContents.h"

namespace dravensil {

// The records an edit reads and writes, within the editor's open transaction. A failed call
// answers false and leaves its message with the editor.
class EditedRecords {
public:
    virtual ~EditedRecords() = default;
    // A record to be changed (on a server, locked until the transaction ends); zeros when never
    // stored.
    virtual bool loadForChange(std::uint16_t recordNumber, RecordBuffer& out) = 0;
    virtual bool store(std::uint16_t recordNumber, const RecordBuffer& in) = 0;
};

// Whether device is one of 1..1999; error says why not.
bool CheckServedDevice(std::uint16_t device, std::string& error);
// Whether size bytes from offset on lie within a record; error says why not.
bool CheckRecordPatch(std::size_t offset, std::size_t size, std::string& error);
// Whether a write request can be placed as asked: a served device, values within the data area,
// a mask (when given) as long as the values; error says why not.
bool CheckWriteRequest(std::uint16_t device, std::uint16_t start,
                       std::span<const std::uint8_t> values, std::span<const std::uint8_t> mask,
                       std::string& error);

// The data record a device new to the table starts with: status byte 1 (not read yet) and a
// zero data area. Never stored, it would read as status 0 (online) with zero values until the
// driver's first good read, and a device whose port never opens would look online for ever.
RecordBuffer NotReadYetRecord();

// Why a table that holds counts is not filled by a copy.
std::string NotEmptyMessage(const TableCounts& counts);

// Overwrites bytes of a record from offset on (checked by CheckRecordPatch).
bool PatchRecord(EditedRecords& records, std::uint16_t recordNumber, std::size_t offset,
                 std::span<const std::uint8_t> bytes);
// Places a write request (checked by CheckWriteRequest): the values into the device's data
// record from data byte start on, the range, status byte 1 and request byte 1 into its write
// request record, the mask bytes (when given) into its write mask record at the same offsets,
// and the flags of the write request summary. The records are loaded in the order every
// writer of the table locks them: data record, write request record, write mask record,
// summary.
bool PlaceWriteRequest(EditedRecords& records, std::uint16_t device, std::uint16_t start,
                       std::span<const std::uint8_t> values, std::span<const std::uint8_t> mask);

}  // namespace dravensil
