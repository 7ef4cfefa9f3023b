#pragma once
// The host's side of the device table: what an integrator or a test does to a table file
// (through the dravensil-table tool) besides the driver's own view. Every change is one
// transaction: it is made whole or not at all. Used by one thread at a time.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "devtable/HostEdits.h"
#include "devtable/TableEditor.h"

namespace dravensil {

class SqliteDb;

class DevTableEditor final : public TableEditor, private EditedRecords {
public:
    // Opens an existing table for the records and devices of one driver; nullptr with error set
    // when the file is missing or not a device table.
    static std::unique_ptr<DevTableEditor> open(const std::string& databasePath,
                                                std::string driverName, std::string& error);
    ~DevTableEditor() override;
    DevTableEditor(const DevTableEditor&) = delete;
    DevTableEditor& operator=(const DevTableEditor&) = delete;

    // Makes these the driver's only devices. A device whose data record was never stored gets one
    // with status byte 1 (not read yet) and a zero data area.
    bool replaceDevices(const std::vector<DeviceEntry>& devices) override;
    // The driver's devices in ascending number.
    bool listDevices(std::vector<DeviceEntry>& out) override;
    // Whether the driver has any device or record in the table.
    bool driverKnown(bool& known);

    // A record as the driver would load it (zeros when never stored).
    bool readRecord(std::uint16_t recordNumber, RecordBuffer& out) override;
    // Overwrites bytes of a record's 1030-byte image from offset on.
    bool patchRecord(std::uint16_t recordNumber, std::size_t offset,
                     std::span<const std::uint8_t> bytes) override;
    // Places a write request for a device (1..1999): the values into its data record from data
    // byte start on, the range, status byte 1 and request byte 1 into its write request record,
    // the mask bytes (when given, as many as values) into its write mask record at the same
    // offsets, and the flags of the write request summary.
    bool placeWriteRequest(std::uint16_t device, std::uint16_t start,
                           std::span<const std::uint8_t> values,
                           std::span<const std::uint8_t> mask) override;

    // Holds back (or releases) the stores of a device's data record: record 20000 + device then
    // answers 0 to the driver.
    bool setHold(std::uint16_t device, bool on) override;
    // Devices held back, ascending.
    bool heldDevices(std::vector<std::uint16_t>& out) override;

    // The driver's line statistics as its port threads stored them, by port and device; none
    // before a driver first stored any.
    bool lineStats(std::vector<LineStatsRow>& out) override;

    // Every driver's rows, in one read transaction; a file without line_stats has none.
    bool readTable(TableContents& out) override;
    // Under the write lock: refused when the file holds any row, written whole or not at all.
    bool fillEmptyTable(const TableContents& contents) override;

    // Why the latest operation failed.
    const std::string& error() const override { return error_; }

private:
    DevTableEditor(std::unique_ptr<SqliteDb> db, std::string driverName);
    template <typename Body>
    bool inTransaction(Body body);
    // Whether the file is still the one the path names; a file moved away or replaced while
    // open is no longer the table, and what is read or written in it would mislead.
    bool fileInPlace();
    bool load(std::uint16_t recordNumber, RecordBuffer& out);
    bool loadForChange(std::uint16_t recordNumber, RecordBuffer& out) override;
    bool store(std::uint16_t recordNumber, const RecordBuffer& in) override;
    bool countRows(TableCounts& counts);

    std::unique_ptr<SqliteDb> db_;
    std::string driver_;
    std::string error_;
};

}  // namespace dravensil
