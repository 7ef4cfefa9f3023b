#include "devtable/CDevdataTable.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <string>

#include "devtable/DevTableSchema.h"
#include "devtable/LineStatsTable.h"
#include "devtable/RecordRoles.h"
#include "devtable/SqliteDb.h"

namespace dravensil {

// Records and device records are stored as their in-memory images, which are the table's
// little-endian layouts only on a little-endian machine.
static_assert(std::endian::native == std::endian::little);

CDevdataTable::CDevdataTable(const std::string& databasePath, const std::string& driverName)
    : driver_(driverName) {
    open(databasePath);
}

CDevdataTable::CDevdataTable(const std::string& databasePath, const std::string& driverName,
                             std::uint16_t portNumber)
    : driver_(driverName), portPath_("\\\\.\\COM" + std::to_string(portNumber)) {
    if (portNumber < 1 || portNumber > 256) {
        error_ = "COM port number " + std::to_string(portNumber) + " is outside 1..256";
        return;
    }
    open(databasePath);
}

CDevdataTable::~CDevdataTable() = default;

void CDevdataTable::open(const std::string& databasePath) {
    path_ = databasePath;
    auto db = openDevTableFile(databasePath, error_);
    if (!db)
        return;
    std::string why;
    selectDevice_ =
        db->prepare("SELECT record FROM devices WHERE driver = ?1 AND number = ?2", why);
    selectRecord_ =
        db->prepare("SELECT content FROM records WHERE driver = ?1 AND number = ?2", why);
    // A record whose stored bytes already equal the new ones is left as it is: the statement
    // compares them with the row itself, so the store writes no page and commits nothing.
    storeRecord_ = db->prepare(
        "INSERT INTO records (driver, number, content) VALUES (?1, ?2, ?3) "
        "ON CONFLICT (driver, number) DO UPDATE SET content = excluded.content "
        "WHERE content IS NOT excluded.content",
        why);
    dataVersion_ = db->prepare("PRAGMA data_version", why);
    selectHold_ = db->prepare("SELECT 1 FROM holds WHERE driver = ?1 AND device = ?2", why);
    if (!selectDevice_ || !selectRecord_ || !storeRecord_ || !selectHold_ || !dataVersion_) {
        error_ = databasePath + ": not a device table (" + why + ")";
        return;
    }
    db_ = std::move(db);
    if (!loadDeviceRange()) {
        error_ = databasePath + ": " + error_;
        db_.reset();
    }
}

bool CDevdataTable::loadDeviceRange() {
    std::string why;
    auto range = db_->prepare(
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
    if (range->columnInt(2) > 0) {
        firstDevice = static_cast<std::uint16_t>(range->columnInt(0));
        lastDevice = static_cast<std::uint16_t>(range->columnInt(1));
    }
    return true;
}

int CDevdataTable::fail(const std::string& what) {
    error_ = what + ": " + db_->message();
    return 0;
}

bool CDevdataTable::loadDevice(std::uint16_t device, DevDataStruct& out, bool& found) {
    std::memset(&out, 0, sizeof out);
    found = false;
    StatementUse query(*selectDevice_);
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
    std::memset(record, 0, sizeof *record);
    bool found = false;
    if (!db_ || !loadDevice(device, *record, found) || !found)
        return 0;
    if (!portPath_.empty() && fieldText(record->portPath) != portPath_)
        record->enabled = 0;
    return 1;
}

bool CDevdataTable::loadRecord(std::uint16_t recordNumber, RecordBuffer& out) {
    std::memset(&out, 0, sizeof out);
    StatementUse query(*selectRecord_);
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
    StatementUse store(*storeRecord_);
    store->bindText(1, driver_);
    store->bindInt(2, recordNumber);
    store->bindBlob(3, &in, sizeof in);
    if (store->step() == SqliteStatement::Step::Done)
        return true;
    fail("storing record " + std::to_string(recordNumber));
    return false;
}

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
    StatementUse query(*selectHold_);
    query->bindText(1, driver_);
    query->bindInt(2, device);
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
    StatementUse query(*dataVersion_);
    if (query->step() != SqliteStatement::Step::Row)
        return true;
    const std::int64_t version = query->columnInt(0);
    const bool changed = version != seenDataVersion_;
    seenDataVersion_ = version;
    return changed;
}

int CDevdataTable::GetDevData(std::uint16_t recordNumber) {
    if (!db_)
        return 0;
    if (const auto device = storeGateDevice(recordNumber)) {
        // The gate's reads share one read transaction: they see one state of the table, and the
        // file is entered once for all of them instead of once for each statement.
        if (!db_->begin(SqliteDb::Transaction::Read)) {
            fail("reading the store gate of device " + std::to_string(*device));
            reportStoreFailure();
            return 0;
        }
        const int answer = readGate(*device);
        if (!db_->commit())
            db_->rollback();
        return answer;
    }
    return loadRecord(recordNumber, recordBuffer) ? 1 : 0;
}

int CDevdataTable::readGate(std::uint16_t device) {
    if (othersCommitted())
        gateAnswers_.fill(GateAnswer::Unknown);
    GateAnswer& answer = gateAnswers_[device];
    if (answer != GateAnswer::Unknown)
        return answer == GateAnswer::Open ? 1 : 0;
    Records records(*this);
    bool isHeld = false;
    bool waits = false;
    if (!held(device, isHeld) || (!isHeld && !RequestWaits(records, device, waits))) {
        reportStoreFailure();
        return 0;
    }
    answer = isHeld || waits ? GateAnswer::Closed : GateAnswer::Open;
    return answer == GateAnswer::Open ? 1 : 0;
}

int CDevdataTable::SetDevData(std::uint16_t recordNumber) {
    if (!db_)
        return 0;
    const bool dataRecord = dataRecordDevice(recordNumber).has_value();
    // Only this connection's own commits leave the data version as it is: a store that may
    // take a request or change what the gates read makes them be read again.
    if (!dataRecord)
        gateAnswers_.fill(GateAnswer::Unknown);
    const bool inTransaction = dataRecord || writeRequestDevice(recordNumber);
    bool stored =
        inTransaction ? storeInTransaction(recordNumber) : storeRecord(recordNumber, recordBuffer);
    if (stored) {
        if (const std::string problem = db_->fileProblem(); !problem.empty()) {
            error_ = "storing record " + std::to_string(recordNumber) + ": " + problem;
            stored = false;
        }
    }
    if (!stored) {
        reportStoreFailure();
        return 0;
    }
    noteStored();
    return 1;
}

int CDevdataTable::SetLineStats(std::span<const LineStatsRow> rows) {
    if (!db_)
        return 0;
    // Statistics never wait for a table another program holds locked: the caller holds the
    // database mutex meanwhile, and the other ports would wait behind it. A store the lock
    // refuses is made at the next one.
    db_->setBusyTimeout(0);
    if (!lineStats_)
        lineStats_ = LineStatsTable::open(*db_, error_);
    const bool stored = lineStats_ && lineStats_->store(driver_, rows, error_);
    db_->setBusyTimeout(kTableBusyTimeoutMs);
    return stored ? 1 : 0;
}

void CDevdataTable::reportStoreFailure() {
    if (storeFailing_)
        return;
    storeFailing_ = true;
    std::fprintf(stderr,
                 "dravensil: device table %s: %s; values do not reach the host (reported again "
                 "only after a store succeeds)\n",
                 path_.c_str(), error_.c_str());
}

void CDevdataTable::noteStored() {
    if (!storeFailing_)
        return;
    storeFailing_ = false;
    std::fprintf(stderr, "dravensil: device table %s: stores succeed again\n", path_.c_str());
}

// A store whose outcome depends on other records (a waiting request, the summary) reads and
// writes them in one transaction, so that a request the host places meanwhile is never lost.
bool CDevdataTable::storeInTransaction(std::uint16_t recordNumber) {
    const std::string what = "storing record " + std::to_string(recordNumber);
    if (!db_->begin(SqliteDb::Transaction::Write)) {
        fail(what);
        return false;
    }
    // The write lock is held now. When no other connection committed since the device's store
    // gate answered open, no request can wait for it: the data record is stored as it is.
    if (othersCommitted())
        gateAnswers_.fill(GateAnswer::Unknown);
    const std::optional<std::uint16_t> device = dataRecordDevice(recordNumber);
    Records records(*this);
    const bool stored = device && gateAnswers_[*device] == GateAnswer::Open
                            ? storeRecord(recordNumber, recordBuffer)
                            : StoreWithRoles(records, recordNumber, recordBuffer);
    if (stored && db_->commit())
        return true;
    if (stored)
        fail(what);
    db_->rollback();
    return false;
}

}  // namespace dravensil
