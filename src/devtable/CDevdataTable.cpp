/*
 * Implements the SQLite device table view for one driver, or for one COM port of it, on a
 * TableConnection that other views may share. The constructors set the driver name and port path,
 * then open() reads the driver's device number range while holding the connection lock.
 * GetDevStruct, GetDevData and SetDevData each take that lock and check ready(), then bind the
 * driver name and a number into the connection's prepared statements. Store gate answers are
 * cached per device in gateAnswers_ until othersCommitted() sees a new data version or epoch.
 * Stores of data records and write request records run in one write transaction, and each failure
 * or success is passed to streak_.
 */
#include "devtable/CDevdataTable.h"

#include <bit>
#include <cstring>
#include <string>

#include "devtable/DevTableSchema.h"
#include "devtable/LineStatsTable.h"
#include "devtable/PortView.h"
#include "devtable/RecordRoles.h"
#include "devtable/SqliteDb.h"
#include "devtable/TableConnection.h"

namespace dravensil {

// Records and device records are stored as their in-memory images, which are the table's
// little-endian layouts only on a little-endian machine.
static_assert(std::endian::native == std::endian::little);

CDevdataTable::CDevdataTable(std::shared_ptr<TableConnection> connection,
                             const std::string& driverName)
    : connection_(std::move(connection)), driver_(driverName) {
    open();
}

// The port path is worked out in the initialiser list, before the range check. A number outside
// 1..256, such as 0 or 257, skips open(), so opened_ stays false and every operation answers 0.
CDevdataTable::CDevdataTable(std::shared_ptr<TableConnection> connection,
                             const std::string& driverName, std::uint16_t portNumber)
    : connection_(std::move(connection)),
      driver_(driverName),
      portPath_(PortPathOfView(portNumber)) {
    if (portNumber < 1 || portNumber > 256) {
        error_ = "COM port number " + std::to_string(portNumber) + " is outside 1..256";
        return;
    }
    open();
}

// Each of these constructors makes a TableConnection of the view's own and hands it to the
// matching constructor above.
CDevdataTable::CDevdataTable(const std::string& databasePath, const std::string& driverName)
    : CDevdataTable(std::make_shared<TableConnection>(databasePath), driverName) {}

CDevdataTable::CDevdataTable(const std::string& databasePath, const std::string& driverName,
                             std::uint16_t portNumber)
    : CDevdataTable(std::make_shared<TableConnection>(databasePath), driverName, portNumber) {}

CDevdataTable::~CDevdataTable() = default;

void CDevdataTable::open() {
    // The lock is taken before ready() and the range query because the connection and its
    // statements may be shared by views on other threads.
    const std::lock_guard lock(connection_->lock());
    if (!connection_->ready(error_))
        return;
    if (!loadDeviceRange()) {
        // The file path is put before the SQLite message so the caller can tell which file could
        // not be read.
        error_ = connection_->path() + ": " + error_;
        return;
    }
    opened_ = true;
}

bool CDevdataTable::ready() {
    // opened_ is tested first, so a view that never opened never makes the connection reopen.
    return opened_ && connection_->ready(error_);
}

bool CDevdataTable::loadDeviceRange() {
    std::string why;
    auto range = connection_->db().prepare(
        "SELECT min(number), max(number), count(*) FROM devices WHERE driver = ?1", why);
    if (!range) {
        error_ = why;
        return false;
    }
    range->bindText(1, driver_);
    if (range->step() != SqliteStatement::Step::Row) {
        error_ = range->message();
        return false;
    }
    // With no devices, min and max are NULL, and firstDevice and lastDevice keep 1 and 0: an empty
    // range. For devices 3, 5 and 9 the range becomes 3..9.
    if (range->columnInt(2) > 0) {
        firstDevice = static_cast<std::uint16_t>(range->columnInt(0));
        lastDevice = static_cast<std::uint16_t>(range->columnInt(1));
    }
    return true;
}

int CDevdataTable::fail(const std::string& what) {
    // Always answers 0. The SQLite message of the shared database is appended after the given
    // context.
    error_ = what + ": " + connection_->db().message();
    return 0;
}

bool CDevdataTable::loadDevice(std::uint16_t device, DevDataStruct& out, bool& found) {
    // out is zeroed at once, so a device with no row reads as zeros. found separates a missing
    // device (true with found false) from a failure (false).
    std::memset(&out, 0, sizeof out);
    found = false;
    StatementUse query(connection_->selectDevice());
    query->bindText(1, driver_);
    query->bindInt(2, device);
    switch (query->step()) {
        case SqliteStatement::Step::Row:
            break;
        case SqliteStatement::Step::Done:
            return true;
        case SqliteStatement::Step::Error:
            fail("reading device " + std::to_string(device));
            return false;
    }
    if (!query->columnBlob(0, &out, sizeof out)) {
        // A blob that columnBlob refuses may have been partly copied, so it is zeroed again.
        std::memset(&out, 0, sizeof out);
        error_ = "device " + std::to_string(device) + " has a damaged record";
        return false;
    }
    found = true;
    return true;
}

int CDevdataTable::GetDevStruct(std::uint16_t device, DevDataStruct* record) {
    if (record == nullptr)
        return 0;
    // The record is zeroed before the lock is taken, so every failure below leaves zeros behind. A
    // missing device answers 0 and leaves error_ unchanged.
    std::memset(record, 0, sizeof *record);
    const std::lock_guard lock(connection_->lock());
    bool found = false;
    if (!ready() || !loadDevice(device, *record, found) || !found)
        return 0;
    // portPath_ is empty for the driver view.
    KeepOnlyThePortsDevice(*record, portPath_);
    return 1;
}

bool CDevdataTable::loadRecord(std::uint16_t recordNumber, RecordBuffer& out) {
    // A record that was never stored ends at Done and reads as all zeros. A damaged blob also
    // leaves zeros, but answers false.
    std::memset(&out, 0, sizeof out);
    StatementUse query(connection_->selectRecord());
    query->bindText(1, driver_);
    query->bindInt(2, recordNumber);
    switch (query->step()) {
        case SqliteStatement::Step::Row:
            if (query->columnBlob(0, &out, sizeof out))
                return true;
            error_ = "record " + std::to_string(recordNumber) + " is damaged";
            std::memset(&out, 0, sizeof out);
            return false;
        case SqliteStatement::Step::Done:
            return true;
        case SqliteStatement::Step::Error:
            break;
    }
    fail("loading record " + std::to_string(recordNumber));
    return false;
}

bool CDevdataTable::storeRecord(std::uint16_t recordNumber, const RecordBuffer& in) {
    // Any step result other than Done counts as a failed store.
    StatementUse store(connection_->storeRecord());
    store->bindText(1, driver_);
    store->bindInt(2, recordNumber);
    store->bindBlob(3, &in, sizeof in);
    if (store->step() == SqliteStatement::Step::Done)
        return true;
    fail("storing record " + std::to_string(recordNumber));
    return false;
}

// Lets the shared record-role functions reach this view's records and devices, with its driver
// name and error_. It holds only a reference, and each instance lives on the stack of a single
// call.
class CDevdataTable::Records final : public RecordAccess {
public:
    explicit Records(CDevdataTable& table) : table_(table) {}
    bool load(std::uint16_t recordNumber, RecordBuffer& out) override {
        return table_.loadRecord(recordNumber, out);
    }
    bool store(std::uint16_t recordNumber, const RecordBuffer& in) override {
        return table_.storeRecord(recordNumber, in);
    }
    bool loadDevice(std::uint16_t device, DevDataStruct& out, bool& found) override {
        return table_.loadDevice(device, out, found);
    }

private:
    CDevdataTable& table_;
};

bool CDevdataTable::held(std::uint16_t device, bool& isHeld) {
    StatementUse query(connection_->selectHold());
    query->bindText(1, driver_);
    query->bindInt(2, device);
    // A row means the device is held, and no row means it is free. isHeld is set only when the
    // query succeeds.
    switch (query->step()) {
        case SqliteStatement::Step::Row:
            isHeld = true;
            return true;
        case SqliteStatement::Step::Done:
            isHeld = false;
            return true;
        case SqliteStatement::Step::Error:
            break;
    }
    fail("reading the hold of device " + std::to_string(device));
    return false;
}

bool CDevdataTable::othersCommitted() {
    // The epoch counts this connection's own gate-changing stores, which the data version does not
    // show. A failed look-up answers true, so any cached gate answers are thrown away.
    StatementUse query(connection_->dataVersion());
    if (query->step() != SqliteStatement::Step::Row)
        return true;
    const std::int64_t version = query->columnInt(0);
    // seenDataVersion_ starts at -1, so the first call normally answers true.
    const bool changed = version != seenDataVersion_ || connection_->epoch() != seenEpoch_;
    seenDataVersion_ = version;
    seenEpoch_ = connection_->epoch();
    return changed;
}

int CDevdataTable::GetDevData(std::uint16_t recordNumber) {
    // A view that never opened answers 0 and leaves recordBuffer untouched.
    if (!opened_)
        return 0;
    const std::lock_guard lock(connection_->lock());
    if (!ready()) {
        // While not ready, a store gate load keeps the buffer and reports the failure. An ordinary
        // load zeroes the buffer quietly.
        if (const auto device = storeGateDevice(recordNumber)) {
            error_ = "reading the store gate of device " + std::to_string(*device) + ": " + error_;
            reportStoreFailure();
        } else {
            std::memset(&recordBuffer, 0, sizeof recordBuffer);
        }
        return 0;
    }
    if (const auto device = storeGateDevice(recordNumber)) {
        // While nothing changed the gates since they were read, the answer is the one kept: one
        // look-up of the data version, no transaction.
        if (othersCommitted())
            gateAnswers_.fill(GateAnswer::Unknown);
        if (const GateAnswer kept = gateAnswers_[*device]; kept != GateAnswer::Unknown)
            return kept == GateAnswer::Open ? 1 : 0;
        // The gate's reads share one read transaction: they see one state of the table, and the
        // file is entered once for all of them instead of once for each statement.
        if (!connection_->db().begin(SqliteDb::Transaction::Read)) {
            // checkFile lets a removed or replaced file be noticed, so the connection can be
            // opened again at its next use.
            fail("reading the store gate of device " + std::to_string(*device));
            connection_->checkFile();
            reportStoreFailure();
            return 0;
        }
        // readGate checks othersCommitted again inside the transaction, because another connection
        // may have committed between the check above and the begin.
        const int answer = readGate(*device);
        // A failed commit of a read-only transaction is rolled back, and the gate answer already
        // read is still returned.
        if (!connection_->db().commit())
            connection_->db().rollback();
        return answer;
    }
    if (loadRecord(recordNumber, recordBuffer))
        return 1;
    // A failed ordinary load answers 0. loadRecord has already zeroed recordBuffer and set error_.
    connection_->checkFile();
    return 0;
}

int CDevdataTable::readGate(std::uint16_t device) {
    if (othersCommitted())
        gateAnswers_.fill(GateAnswer::Unknown);
    // This is a reference into the cache, so the answer written below is kept for later calls. A
    // failure leaves it Unknown, and the next call asks the table again.
    GateAnswer& answer = gateAnswers_[device];
    if (answer != GateAnswer::Unknown)
        return answer == GateAnswer::Open ? 1 : 0;
    Records records(*this);
    bool isHeld = false;
    bool waits = false;
    // A held device closes the gate without asking RequestWaits whether a write request waits for
    // it.
    if (!held(device, isHeld) || (!isHeld && !RequestWaits(records, device, waits))) {
        reportStoreFailure();
        return 0;
    }
    answer = isHeld || waits ? GateAnswer::Closed : GateAnswer::Open;
    return answer == GateAnswer::Open ? 1 : 0;
}

int CDevdataTable::SetDevData(std::uint16_t recordNumber) {
    if (!opened_)
        return 0;
    const std::lock_guard lock(connection_->lock());
    if (!ready()) {
        error_ = "storing record " + std::to_string(recordNumber) + ": " + error_;
        reportStoreFailure();
        return 0;
    }
    // Only data records skip the epoch bump. Any other store might place a request or change what
    // a gate reads, so every view of this connection must read its gates again.
    const bool dataRecord = dataRecordDevice(recordNumber).has_value();
    // Only this connection's own commits leave the data version as it is: a store that may
    // take a request or change what the gates read makes every view read them again.
    if (!dataRecord)
        connection_->noteGateChange();
    const bool inTransaction = dataRecord || writeRequestDevice(recordNumber);
    bool stored =
        inTransaction ? storeInTransaction(recordNumber) : storeRecord(recordNumber, recordBuffer);
    // A store that reached a file that was since removed or replaced is counted as failed. A store
    // that already failed keeps its own error.
    if (const std::string problem = connection_->checkFile(); stored && !problem.empty()) {
        error_ = "storing record " + std::to_string(recordNumber) + ": " + problem;
        stored = false;
    }
    if (!stored) {
        reportStoreFailure();
        return 0;
    }
    // A successful store ends the failure streak, so the next failure is reported again.
    noteStored();
    return 1;
}

int CDevdataTable::SetLineStats(std::span<const LineStatsRow> rows) {
    // Failures here never go to reportStoreFailure. Only error_ says why.
    const std::lock_guard lock(connection_->lock());
    if (!ready())
        return 0;
    SqliteDb& db = connection_->db();
    // Statistics never wait for a table another program holds locked: the caller holds the
    // database mutex meanwhile, and the other ports would wait behind it. A store the lock
    // refuses is made at the next one.
    db.setBusyTimeout(0);
    LineStatsTable* lineStats = connection_->lineStats(error_);
    const bool stored = lineStats && lineStats->store(driver_, rows, error_);
    // The normal busy time-out is restored whether the store succeeded or not.
    db.setBusyTimeout(kTableBusyTimeoutMs);
    if (!stored)
        connection_->checkFile();
    return stored ? 1 : 0;
}

void CDevdataTable::reportStoreFailure() {
    // streak_ decides whether this failure is printed. It stays silent for repeats until
    // noteStored.
    streak_.failed(connection_->path(), error_);
}

void CDevdataTable::noteStored() {
    streak_.stored(connection_->path());
}

// A store whose outcome depends on other records (a waiting request, the summary) reads and
// writes them in one transaction, so that a request the host places meanwhile is never lost.
bool CDevdataTable::storeInTransaction(std::uint16_t recordNumber) {
    const std::string what = "storing record " + std::to_string(recordNumber);
    SqliteDb& db = connection_->db();
    // Beginning a write transaction takes the write lock, so no other connection can place a
    // request until the commit or rollback.
    if (!db.begin(SqliteDb::Transaction::Write)) {
        fail(what);
        return false;
    }
    // The write lock is held now. When no other connection committed since the device's store
    // gate answered open, no request can wait for it: the data record is stored as it is.
    if (othersCommitted())
        gateAnswers_.fill(GateAnswer::Unknown);
    const std::optional<std::uint16_t> device = dataRecordDevice(recordNumber);
    Records records(*this);
    // The fast path applies only to a data record whose device's gate answered Open in the cache.
    // Any other record, including a write request record, goes through StoreWithRoles.
    const bool stored = device && gateAnswers_[*device] == GateAnswer::Open
                            ? storeRecord(recordNumber, recordBuffer)
                            : StoreWithRoles(records, recordNumber, recordBuffer);
    if (stored && db.commit())
        return true;
    // A failed store has already set error_, so only a failed commit needs fail() here. Both cases
    // roll back.
    if (stored)
        fail(what);
    db.rollback();
    return false;
}

}  // namespace dravensil
