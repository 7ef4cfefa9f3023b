#pragma once
// The host's device table on PostgreSQL: a view of one driver's devices, or of the devices wired
// to one COM port, with the same records, numbering and rules as the SQLite view (see
// CDevdataTable.h and RecordRoles.h). Each object is used by the thread that made it; the views
// of a process share one connection (PgTableConnection) and take turns on it.
//
// A poll's table work is two round trips: the store gate (record 20000 + d) is one call of
// dravensil_store_gate, the data record's store one call of dravensil_store_data (PgSchema.h),
// which locks the record's row before it reads whether a write waits, as the host's placing of a
// write request does. The other stores that follow the roles (write request records, whose store
// by the write command acknowledges the request) run the shared roles in one transaction whose
// reads lock the rows they read. A failed store or store gate is reported on standard error once
// per streak of the view, naming the server by host, port and database. A connection that broke
// is opened again by a later turn (PgTableConnection says when).
//
// A view made while the server does not answer is made all the same, with the device range and
// records the connection kept from the views before it (the driver view reads them at the
// start); its stores fail and are reported until the server answers, then go on by themselves.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "devtable/DevTable.h"
#include "devtable/StoreFailureStreak.h"

namespace dravensil {

class PgConnection;
class PgTableConnection;

class PgDevTable final : public DevTable {
public:
    // A view of every device of the driver (portNumber 0) or of those of COM port portNumber.
    PgDevTable(std::shared_ptr<PgTableConnection> connection, const std::string& driverName,
               std::uint16_t portNumber = 0);
    ~PgDevTable() override;
    PgDevTable(const PgDevTable&) = delete;
    PgDevTable& operator=(const PgDevTable&) = delete;

    // False when the view cannot serve: the database holds no device table, or the server
    // could not be reached and no earlier view read the driver's devices.
    bool isOpen() const { return open_; }
    // Why the view could not be opened, why it was made without the server, or why the latest
    // operation failed.
    const std::string& error() const { return error_; }
    // Whether the server answered when the view was made (false: it could not be reached or
    // did not admit this program; a database that answered may still hold no device table).
    bool reachedServer() const { return reachedServer_; }

    int GetDevStruct(std::uint16_t device, DevDataStruct* record) override;
    int GetDevData(std::uint16_t recordNumber) override;
    int SetDevData(std::uint16_t recordNumber) override;
    int SetLineStats(std::span<const LineStatsRow> rows) override;

private:
    class Records;

    void open();
    bool loadDeviceRange(PgConnection& db);
    bool loadDevice(PgConnection& db, std::uint16_t device, DevDataStruct& out, bool& found);
    bool loadRecord(PgConnection& db, std::uint16_t recordNumber, RecordBuffer& out, bool lock);
    bool storeRecord(PgConnection& db, std::uint16_t recordNumber, const RecordBuffer& in);
    bool storeInTransaction(PgConnection& db, std::uint16_t recordNumber);
    bool storeData(PgConnection& db, std::uint16_t device, std::uint16_t recordNumber);
    void fail(PgConnection& db, const std::string& what);

    std::shared_ptr<PgTableConnection> connection_;
    std::string driver_;
    std::string portPath_;  // empty for the driver view
    bool open_ = false;
    bool reachedServer_ = false;
    StoreFailureStreak streak_;
    std::string error_;
};

// A connection to the server uri names with the statements of the views prepared on it; it is
// opened by the first view's turn.
std::shared_ptr<PgTableConnection> MakePgViewConnection(const std::string& uri,
                                                        std::chrono::milliseconds retryWait);

}  // namespace dravensil
