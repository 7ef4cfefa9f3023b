#pragma once
// The host's device table on SQLite: a view of one driver's devices, or of the devices wired to
// one COM port. Each object owns one connection and is used by the thread that made it.
//
// Records are kept per driver name. Every 16-bit record number names a record; one never
// stored reads as zeros, and GetDevData answers 1. Loading record 20000 + d (d in 1..1999) is
// the store gate: it leaves the buffer unchanged and answers 0 while the host holds device d
// back or a write request waits for it. Stores of write
// request records and data records keep a waiting write whole (see RecordRoles.h); each is one
// transaction. A failed database call answers 0 (a failed load also zeroes the buffer) and is
// described by error(). A store also fails when the table file was removed, replaced or overwritten
// since the view opened it (the store would reach nobody). A failed store or store gate is reported
// on standard error once per streak: again only after a store succeeded.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "devtable/DevTable.h"

namespace dravensil {

class LineStatsTable;
class SqliteDb;
class SqliteStatement;

class CDevdataTable final : public DevTable {
public:
    // A view of every device of the driver.
    CDevdataTable(const std::string& databasePath, const std::string& driverName);
    // A view of the devices of COM port portNumber (1..256): the same device range as the
    // driver's, but only devices whose portPath is "\\.\COM<port>" report enabled.
    CDevdataTable(const std::string& databasePath, const std::string& driverName,
                  std::uint16_t portNumber);
    ~CDevdataTable() override;
    CDevdataTable(const CDevdataTable&) = delete;
    CDevdataTable& operator=(const CDevdataTable&) = delete;

    // False when the file is missing or not a device table; the view is then empty
    // (lastDevice < firstDevice) and every operation answers 0.
    bool isOpen() const { return db_ != nullptr; }
    // Why the view could not be opened, or why the latest operation failed.
    const std::string& error() const { return error_; }

    int GetDevStruct(std::uint16_t device, DevDataStruct* record) override;
    int GetDevData(std::uint16_t recordNumber) override;
    int SetDevData(std::uint16_t recordNumber) override;
    // Statistics stores fail quietly (error() says why): they never stand in for a record.
    int SetLineStats(std::span<const LineStatsRow> rows) override;

private:
    void open(const std::string& databasePath);
    bool loadDeviceRange();
    bool loadRecord(std::uint16_t recordNumber, RecordBuffer& out);
    bool storeRecord(std::uint16_t recordNumber, const RecordBuffer& in);
    bool loadDevice(std::uint16_t device, DevDataStruct& out, bool& found);
    bool storeInTransaction(std::uint16_t recordNumber);
    // Whether the data record recordNumber belongs to the device whose store gate answered open
    // last, with no commit of another connection since (called with the write lock held).
    bool gateStillOpen(std::uint16_t recordNumber);
    int fail(const std::string& what);
    void reportStoreFailure();
    void noteStored();

    class Records;      // the table's records as the shared record roles reach them
    class GateRecords;  // the records one store gate statement fetched

    // The store gate that answered open last, and the data version it saw.
    struct OpenGate {
        std::uint16_t device;
        std::int64_t dataVersion;
    };

    std::string path_;           // the table file, for messages
    bool storeFailing_ = false;  // a store or store gate failed and no store succeeded since
    std::string driver_;
    std::string portPath_;  // empty for the driver view
    std::unique_ptr<SqliteDb> db_;
    std::unique_ptr<SqliteStatement> selectDevice_;
    std::unique_ptr<SqliteStatement> selectRecord_;
    std::unique_ptr<SqliteStatement> storeRecord_;
    std::unique_ptr<SqliteStatement> begin_;
    std::unique_ptr<SqliteStatement> commit_;
    std::unique_ptr<SqliteStatement> rollback_;
    std::unique_ptr<SqliteStatement> selectGate_;
    std::unique_ptr<SqliteStatement> dataVersion_;
    std::optional<OpenGate> openGate_;
    std::unique_ptr<LineStatsTable> lineStats_;  // made at the first statistics store
    std::string error_;
};

}  // namespace dravensil
