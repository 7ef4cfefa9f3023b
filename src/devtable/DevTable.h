#pragma once
// The device table as the driver uses it: a view of the driver's devices (or one port's), the
// record buffer and the three operations. CDevdataTable realises it on SQLite; tests use an
// in-memory table.
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "devtable/DevDataStruct.h"
#include "devtable/LineStatsRow.h"
#include "devtable/RecordBuffer.h"

namespace dravensil {

// One view, used only by the thread that made it.
class DevTable {
public:
    virtual ~DevTable() = default;
    // Fills the device's 184-byte record; 1 on success.
    virtual int GetDevStruct(std::uint16_t device, DevDataStruct* record) = 0;
    // Loads a record into recordBuffer; 1 = the record may be stored (tested for 20000 + d).
    virtual int GetDevData(std::uint16_t recordNumber) = 0;
    // Stores recordBuffer as that record.
    virtual int SetDevData(std::uint16_t recordNumber) = 0;
    // Stores the line statistics of some devices of the driver, one row per device, replacing
    // what the table held for them; 1 on success. Kept apart from the records: the host's
    // records never change by it.
    virtual int SetLineStats(std::span<const LineStatsRow> rows) = 0;

    RecordBuffer recordBuffer{};    // moved by GetDevData and SetDevData
    std::uint16_t lastDevice = 0;   // highest device number of the view
    std::uint16_t firstDevice = 1;  // lowest device number of the view
};

// Builds views; each port thread makes its own. A view that cannot be opened (missing or damaged
// table) comes back as nullptr. Thread safety: any thread.
class DevTableFactory {
public:
    virtual ~DevTableFactory() = default;
    // Every device of the driver.
    virtual std::unique_ptr<DevTable> openDriverView(const std::string& driverName) = 0;
    // The devices of one COM port (1..256): only those report enabled.
    virtual std::unique_ptr<DevTable> openPortView(const std::string& driverName,
                                                   std::uint16_t portNumber) = 0;
    // While on, every call of the views in progress ends at once and every new one fails at
    // once, so that port threads told to end are not held by a table that does not answer (a
    // driver fencing itself off). A table whose calls end by themselves ignores it.
    virtual void cutShortCalls(bool /*on*/) {}
};

}  // namespace dravensil
