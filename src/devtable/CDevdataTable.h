#pragma once
// The host's device table on SQLite: a view of one driver's devices, or of the devices wired to
// one COM port. Each object is used by the thread that made it; the objects of a process share
// one connection to the file (TableConnection) and take turns on it.
//
// Records are kept per driver name. Every 16-bit record number names a record; one never
// stored reads as zeros, and GetDevData answers 1. Loading record 20000 + d (d in 1..1999) is
// the store gate: it leaves the buffer unchanged and answers 0 while the host holds device d
// back or a write request waits for it; its answer is kept until another connection commits
// (PRAGMA data_version) or a view of this connection stores a record other than a data record.
// Stores of write request records and data records keep a waiting write whole (see
// RecordRoles.h); each is one transaction. A failed database call answers 0 (a failed load also
// zeroes the buffer) and is described by error(). A store also fails when the table file was
// removed, replaced or overwritten since the connection opened it (the store would reach
// nobody); the connection is then opened again at its next use. A failed store or store gate is
// reported on standard error once per streak of the view: again only after a store succeeded.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "devtable/DevTable.h"
#include "devtable/RecordRoles.h"
#include "devtable/StoreFailureStreak.h"

namespace dravensil {

class TableConnection;

class CDevdataTable final : public DevTable {
public:
    // A view of every device of the driver.
    CDevdataTable(std::shared_ptr<TableConnection> connection, const std::string& driverName);
    // A view of the devices of COM port portNumber (1..256): the same device range as the
    // driver's, but only devices whose portPath is "\\.\COM<port>" report enabled.
    CDevdataTable(std::shared_ptr<TableConnection> connection, const std::string& driverName,
                  std::uint16_t portNumber);
    // The same, on a connection of the view's own.
    CDevdataTable(const std::string& databasePath, const std::string& driverName);
    CDevdataTable(const std::string& databasePath, const std::string& driverName,
                  std::uint16_t portNumber);
    ~CDevdataTable() override;
    CDevdataTable(const CDevdataTable&) = delete;
    CDevdataTable& operator=(const CDevdataTable&) = delete;

    // False when the file is missing or not a device table; the view is then empty
    // (lastDevice < firstDevice) and every operation answers 0.
    bool isOpen() const { return opened_; }
    // Why the view could not be opened, or why the latest operation failed.
    const std::string& error() const { return error_; }

    int GetDevStruct(std::uint16_t device, DevDataStruct* record) override;
    int GetDevData(std::uint16_t recordNumber) override;
    int SetDevData(std::uint16_t recordNumber) override;
    // Statistics stores fail quietly (error() says why): they never stand in for a record.
    int SetLineStats(std::span<const LineStatsRow> rows) override;

private:
    void open();
    // Whether the connection is open, opening it again when it was dropped; false with error_ set.
    bool ready();
    bool loadDeviceRange();
    bool loadRecord(std::uint16_t recordNumber, RecordBuffer& out);
    bool storeRecord(std::uint16_t recordNumber, const RecordBuffer& in);
    bool loadDevice(std::uint16_t device, DevDataStruct& out, bool& found);
    bool held(std::uint16_t device, bool& isHeld);
    bool storeInTransaction(std::uint16_t recordNumber);
    // The store gate of device: 1 open, 0 closed or failed (then reported).
    int readGate(std::uint16_t device);
    // Whether another connection committed, or a view of this one stored a record that may
    // change a store gate, since the previous call (true when unknown).
    bool othersCommitted();
    int fail(const std::string& what);
    void reportStoreFailure();
    void noteStored();

    class Records;  // the table's records as the shared record roles reach them

    enum class GateAnswer : std::uint8_t { Unknown, Open, Closed };

    std::shared_ptr<TableConnection> connection_;
    bool opened_ = false;
    StoreFailureStreak streak_;
    std::string driver_;
    std::string portPath_;  // empty for the driver view
    std::int64_t seenDataVersion_ = -1;
    std::uint64_t seenEpoch_ = 0;
    // The store gates' answers by device, valid while nothing changes them (othersCommitted).
    std::array<GateAnswer, kLastDeviceNumber + 1> gateAnswers_{};
    std::string error_;
};

}  // namespace dravensil
