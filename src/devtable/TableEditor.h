#pragma once
// The host's side of the device table on either engine: what dravensil-table does to a table
// besides the driver's views. DevTableEditor realises it on SQLite, PgTableEditor on PostgreSQL;
// OpenTableEditor (TableLocation.h) opens the one a location names. Every change is one
// transaction. The rules that do not depend on the engine are in HostEdits.h. Used by one thread at
// a time.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "devtable/DeviceEntry.h"
#include "devtable/LineStatsRow.h"
#include "devtable/RecordBuffer.h"
#include "devtable/TableContents.h"

namespace dravensil {

class TableEditor {
public:
    virtual ~TableEditor() = default;
    // Makes these the driver's only devices.
    virtual bool replaceDevices(const std::vector<DeviceEntry>& devices) = 0;
    // The driver's devices in ascending number.
    virtual bool listDevices(std::vector<DeviceEntry>& out) = 0;
    // A record as the driver would load it (zeros when never stored).
    virtual bool readRecord(std::uint16_t recordNumber, RecordBuffer& out) = 0;
    // Overwrites bytes of a record's 1030-byte image from offset on.
    virtual bool patchRecord(std::uint16_t recordNumber, std::size_t offset,
                             std::span<const std::uint8_t> bytes) = 0;
    // As DevTableEditor::placeWriteRequest.
    virtual bool placeWriteRequest(std::uint16_t device, std::uint16_t start,
                                   std::span<const std::uint8_t> values,
                                   std::span<const std::uint8_t> mask) = 0;
    // Holds back (or releases) the stores of a device's data record.
    virtual bool setHold(std::uint16_t device, bool on) = 0;
    // Devices held back, ascending.
    virtual bool heldDevices(std::vector<std::uint16_t>& out) = 0;
    // The driver's line statistics, by port and device.
    virtual bool lineStats(std::vector<LineStatsRow>& out) = 0;
    // Every driver's devices, records, holds and line statistics, read in one transaction (one
    // snapshot of the table, whatever is written meanwhile).
    virtual bool readTable(TableContents& out) = 0;
    // Writes contents into this table, which must hold nothing yet (no device, record, hold or
    // line statistics row of any driver): one transaction, so that a table refused or a write
    // that fails half-way leaves the table as it was.
    virtual bool fillEmptyTable(const TableContents& contents) = 0;
    // Why the latest operation failed.
    virtual const std::string& error() const = 0;
};

}  // namespace dravensil
