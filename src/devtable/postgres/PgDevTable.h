#pragma once
// The host's device table on PostgreSQL: a view of one driver's devices, or of the devices wired
// to one COM port, with the same records, numbering and rules as the SQLite view (see
// CDevdataTable.h and RecordRoles.h). Each object owns one connection and is used by the thread
// that made it.
//
// A poll's table work is two round trips: the store gate (record 20000 + d) is one call of
// dravensil_store_gate, the data record's store one call of dravensil_store_data (PgSchema.h),
// which locks the record's row before it reads whether a write waits, as the host's placing of a
// write request does. The other stores that follow the roles (write request records, whose store
// by the write command acknowledges the request) run the shared roles in one transaction whose
// reads lock the rows they read. A failed store or store gate is reported on standard error once
// per streak, naming the server by host, port and database. A connection that broke is opened
// again at the next call.
#include <cstdint>
#include <memory>
#include <string>

#include "devtable/DevTable.h"

namespace dravensil {

class PgConnection;

class PgDevTable final : public DevTable {
public:
    // A view of every device of the driver (portNumber 0) or of those of COM port portNumber.
    PgDevTable(const std::string& uri, const std::string& driverName, std::uint16_t portNumber = 0);
    ~PgDevTable() override;
    PgDevTable(const PgDevTable&) = delete;
    PgDevTable& operator=(const PgDevTable&) = delete;

    // False when the server could not be reached or holds no device table at the start.
    bool isOpen() const { return open_; }
    const std::string& error() const { return error_; }

    int GetDevStruct(std::uint16_t device, DevDataStruct* record) override;
    int GetDevData(std::uint16_t recordNumber) override;
    int SetDevData(std::uint16_t recordNumber) override;
    int SetLineStats(std::span<const LineStatsRow> rows) override;

private:
    class Records;

    bool loadDeviceRange();
    bool loadDevice(std::uint16_t device, DevDataStruct& out, bool& found);
    bool loadRecord(std::uint16_t recordNumber, RecordBuffer& out, bool lock);
    bool storeRecord(std::uint16_t recordNumber, const RecordBuffer& in);
    bool storeInTransaction(std::uint16_t recordNumber);
    bool storeData(std::uint16_t device, std::uint16_t recordNumber);
    void fail(const std::string& what);
    void reportStoreFailure();
    void noteStored();

    std::unique_ptr<PgConnection> db_;
    std::string driver_;
    std::string portPath_;  // empty for the driver view
    bool open_ = false;
    bool storeFailing_ = false;  // a store or store gate failed and no store succeeded since
    std::string error_;
};

}  // namespace dravensil
