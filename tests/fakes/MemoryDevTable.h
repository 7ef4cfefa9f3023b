#pragma once
// An in-memory device table for engine tests, with the semantics of the SQLite table:
// - a record never stored reads as zeros; GetDevData answers 1;
// - GetDevData(20000 + d) leaves the buffer alone and answers 0 while device d is held or a
//   write request waits for it; stores of write request records and data records keep a
//   waiting write whole (the record roles of devtable/RecordRoles.h, shared with the SQLite
//   table);
// - a port view reports enabled only for devices whose portPath is "\\.\COM<port>".
//
// Use: put devices and records, hand the table to the code under test as its DevTableFactory,
// then look at the records, at the log of every GetDevData/SetDevData call and at the line
// statistics stored.
//
//   MemoryDevTable table;
//   table.putDevice(3, record);                     // record.portPath "\\.\COM2"
//   ... run a port thread with `table` as factory ...
//   auto stores = table.stores(dataRecord(3));      // every SetDevData(3), buffer as passed
//   EXPECT_EQ(stores.back().buffer.status, 1);
//
// Thread safety: every member may be called from any thread; each view belongs to the thread
// that opened it.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "devtable/DevTable.h"

namespace dravensil {

// One GetDevData or SetDevData call of any view.
struct TableCall {
    enum class Kind { Get, Set };
    Kind kind;                   // which operation
    std::uint16_t recordNumber;  // the record number passed
    RecordBuffer buffer;         // Get: the view's buffer after the call; Set: the buffer stored
    int result;                  // what the call answered
};

class MemoryDevTable final : public DevTableFactory {
public:
    MemoryDevTable();
    ~MemoryDevTable() override;

    // The driver name the views answer to; views of other names are empty. Default "Dravensil".
    void setDriverName(const std::string& name);
    // Adds or replaces a device.
    void putDevice(std::uint16_t number, const DevDataStruct& record);
    // Replaces a record's 1030 bytes (no record roles, no log entry).
    void setRecord(std::uint16_t recordNumber, const RecordBuffer& content);
    // A record's 1030 bytes as stored (zeros when never stored).
    RecordBuffer record(std::uint16_t recordNumber) const;
    // Holds back (or releases) the stores of device d's data record.
    void setHold(std::uint16_t device, bool on);
    // Makes every later open fail (nullptr), as a missing table file would.
    void setOpenFails(bool fails);
    // Makes every GetDevData of the record answer 0 with a zeroed buffer, as a load the table
    // cannot make (busy past its wait, a damaged record) does; the call is still logged.
    void setLoadFails(std::uint16_t recordNumber, bool fails);
    // Makes every SetDevData and SetLineStats answer 0 and store nothing (it is still logged or
    // counted), as a damaged table file would.
    void setStoresFail(bool fails);

    // Every GetDevData/SetDevData call so far, in order.
    std::vector<TableCall> calls() const;
    // The SetDevData calls of one record number, in order.
    std::vector<TableCall> stores(std::uint16_t recordNumber) const;
    void clearCalls();
    // The line statistics as stored, by device, and how many SetLineStats calls were made.
    std::map<std::uint16_t, LineStatsRow> lineStats() const;
    int lineStatsStores() const;
    // Views opened and not yet destroyed.
    int openViews() const;

    std::unique_ptr<DevTable> openDriverView(const std::string& driverName) override;
    std::unique_ptr<DevTable> openPortView(const std::string& driverName,
                                           std::uint16_t portNumber) override;

    struct State;  // shared with the views

private:
    std::unique_ptr<DevTable> openView(const std::string& driverName, std::string portPath);

    std::shared_ptr<State> state_;
};

}  // namespace dravensil
