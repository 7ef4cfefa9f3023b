/*
 * Serves one driver's devices and records from PostgreSQL through a PgTableConnection that several
 * views may share. The constructor opens the view by checking the schema and loading the driver's
 * device range. Each later read or store takes a Turn on the shared connection and runs a
 * statement prepared from viewStatements. Successful reads of the range and of devices are kept in
 * the shared connection, so a view can still serve them while the server does not answer. Stores
 * are chosen by record role: data records go through a server function, write request records go
 * through StoreWithRoles in a locked transaction, and the rest go through a plain upsert; stores
 * and store-gate reads report to streak_.
 */
#include "devtable/postgres/PgDevTable.h"

#include <bit>
#include <cstring>

#include "devtable/PortView.h"
#include "devtable/RecordRoles.h"
#include "devtable/postgres/PgConnection.h"
#include "devtable/postgres/PgLineStats.h"
#include "devtable/postgres/PgSchema.h"
#include "devtable/postgres/PgTableConnection.h"

namespace dravensil {

// Records and device records are stored as their in-memory images, the table's little-endian
// layouts.
static_assert(std::endian::native == std::endian::little);

namespace {

const std::vector<PgConnection::Statement>& viewStatements() {
    // Built once and shared by every connection MakePgViewConnection makes; the names are the ones
    // the run calls below use.
    static const std::vector<PgConnection::Statement> statements = {
        {"device", "SELECT record FROM devices WHERE driver = $1 AND number = $2", 2},
        {"record", "SELECT content FROM records WHERE driver = $1 AND number = $2", 2},
        // A record read within a transaction that writes by the roles is locked as it is read;
        // a record not stored yet is first stored as zeros, which it reads as, so that it has a
        // row to lock.
        {"record_locked",
         "SELECT content FROM records WHERE driver = $1 AND number = $2 FOR UPDATE", 2},
        {"record_row",
         "INSERT INTO records (driver, number, content) "
         "VALUES ($1, $2, decode(repeat('00', 1030), 'hex')) "
         "ON CONFLICT (driver, number) DO NOTHING",
         2},
        // A record whose stored bytes already equal the new ones is left as it is.
        {"store",
         "INSERT INTO records (driver, number, content) VALUES ($1, $2, $3) "
         "ON CONFLICT (driver, number) DO UPDATE SET content = excluded.content "
         "WHERE records.content <> excluded.content",
         3},
        {"gate", "SELECT dravensil_store_gate($1, $2)", 2},
        {"store_data", "SELECT dravensil_store_data($1, $2, $3, $4)", 4},
        {"range", "SELECT min(number), max(number), count(*) FROM devices WHERE driver = $1", 1},
    };
    return statements;
}

// The line statistics of rows, as one statement with one set of parameters per row.
constexpr int kStatsColumns = 18;

// For 2 rows this gives placeholders $1..$36, the second row starting at $19. Columns 0 and 9 stay
// untyped, the others are cast to bigint, and columns 16 and 17 are wrapped in nullif.
std::string statsSql(std::size_t rows) {
    std::string sql =
        "INSERT INTO line_stats (driver, device, port, requests, good_replies, no_response, "
        "crc_errors, header_errors, exception_replies, exceptions, other_failures, "
        "write_attempts, write_failures, rtt_last_ms, rtt_total_ms, rtt_samples, "
        "last_good_read, last_offline) VALUES ";
    int n = 1;
    for (std::size_t r = 0; r < rows; ++r) {
        sql += r == 0 ? "(" : ", (";
        for (int c = 0; c < kStatsColumns; ++c) {
            std::string p = "$";
            p += std::to_string(n++);
            // Times of 0 (never) are stored as NULL.
            const std::string typed = c == 0 || c == 9 ? p : p + "::bigint";
            sql += c >= 16 ? "nullif(" + typed + ", 0)" : typed;
            sql += c + 1 < kStatsColumns ? ", " : ")";
        }
    }
    sql +=
        " ON CONFLICT (driver, device) DO UPDATE SET port = excluded.port, "
        "requests = excluded.requests, good_replies = excluded.good_replies, "
        "no_response = excluded.no_response, crc_errors = excluded.crc_errors, "
        "header_errors = excluded.header_errors, exception_replies = excluded.exception_replies, "
        "exceptions = excluded.exceptions, other_failures = excluded.other_failures, "
        "write_attempts = excluded.write_attempts, write_failures = excluded.write_failures, "
        "rtt_last_ms = excluded.rtt_last_ms, rtt_total_ms = excluded.rtt_total_ms, "
        "rtt_samples = excluded.rtt_samples, last_good_read = excluded.last_good_read, "
        "last_offline = excluded.last_offline";
    return sql;
}

}  // namespace

std::shared_ptr<PgTableConnection> MakePgViewConnection(const std::string& uri,
                                                        std::chrono::milliseconds retryWait) {
    // Each call makes a new shared connection; retryWait is passed on to it.
    return std::make_shared<PgTableConnection>(uri, viewStatements(), retryWait);
}

PgDevTable::PgDevTable(std::shared_ptr<PgTableConnection> connection, const std::string& driverName,
                       std::uint16_t portNumber)
    : connection_(std::move(connection)),
      driver_(driverName),
      portPath_(PortPathOfView(portNumber)) {
    // The port path is computed before this check; a port number that fails it leaves the view
    // closed without contacting the server.
    if (portNumber > 256) {
        error_ = "COM port number " + std::to_string(portNumber) + " is outside 1..256";
        return;
    }
    open();
}

PgDevTable::~PgDevTable() = default;

void PgDevTable::open() {
    const std::string& server = connection_->name();
    {
        // The Turn lives in this block, so it is released before the kept-range fallback below.
        PgTableConnection::Turn turn(*connection_);
        std::string why;
        if (turn.ok()) {
            const bool isTable = checkPgDevTable(turn.db(), why);
            if (isTable && loadDeviceRange(turn.db())) {
                open_ = true;
                reachedServer_ = true;
                return;
            }
            // A database that answered is no device table; a connection lost on the way is
            // the server not answering.
            if (!isTable && turn.db().isOpen()) {
                reachedServer_ = true;
                error_ = server + ": " + why;
                return;
            }
            // The schema matched but loading the range failed; its message, set by
            // loadDeviceRange, becomes the reason.
            if (isTable)
                why = error_;
        } else if (turn.notATable()) {
            reachedServer_ = true;
            // Statements that do not prepare name no device table; say what the database lacks.
            PgConnection bare(connection_->uri(), {}, false);
            bare.setDeadline(PgClock::now() + std::chrono::seconds(kPgWaitSeconds));
            error_ = server + ": " +
                     (bare.ensureOpen() && !checkPgDevTable(bare, why) ? why : turn.error());
            return;
        } else {
            why = turn.error();
        }
        error_ = server + ": " + why;
    }
    // The server does not answer now: the view serves the devices an earlier view read.
    const auto range = connection_->keptRange(driver_);
    // Without a range kept by an earlier view, the view stays closed with error_ set.
    if (!range)
        return;
    firstDevice = range->first;
    lastDevice = range->last;
    open_ = true;
}

bool PgDevTable::loadDeviceRange(PgConnection& db) {
    PgResult range;
    if (!db.run("range", PgParams().text(driver_), false, &range)) {
        error_ = db.error();
        return false;
    }
    // Column 2 is the device count; with no devices the current bounds stay and are kept as they
    // are. With devices 3, 7 and 12, the bounds become 3 and 12.
    if (range.rows() == 1 && range.integer(0, 2) > 0) {
        firstDevice = static_cast<std::uint16_t>(range.integer(0, 0));
        lastDevice = static_cast<std::uint16_t>(range.integer(0, 1));
    }
    // The range is kept so that a view opening while the server is down can still use it.
    connection_->keepRange(driver_, {firstDevice, lastDevice});
    return true;
}

void PgDevTable::fail(PgConnection& db, const std::string& what) {
    error_ = what + ": " + db.error();
}

bool PgDevTable::loadDevice(PgConnection& db, std::uint16_t device, DevDataStruct& out,
                            bool& found) {
    // Zeroing first means that a failure or a missing device leaves an all-zero record.
    std::memset(&out, 0, sizeof out);
    found = false;
    PgResult result;
    if (!db.run("device", PgParams().text(driver_).integer(device), true, &result)) {
        fail(db, "reading device " + std::to_string(device));
        return false;
    }
    if (result.rows() == 0)
        return true;
    const std::string_view bytes = result.value(0, 0);
    // The stored bytes are the struct's in-memory image, so any other length cannot be copied in.
    if (bytes.size() != sizeof out) {
        error_ = "device " + std::to_string(device) + " has a damaged record";
        return false;
    }
    std::memcpy(&out, bytes.data(), sizeof out);
    found = true;
    return true;
}

int PgDevTable::GetDevStruct(std::uint16_t device, DevDataStruct* record) {
    if (record == nullptr)
        return 0;
    // The caller's record is zeroed even when the view is closed or nothing is found.
    std::memset(record, 0, sizeof *record);
    if (!open_)
        return 0;
    bool found = false;
    bool read = false;
    {
        PgTableConnection::Turn turn(*connection_);
        if (turn.ok())
            read = loadDevice(turn.db(), device, *record, found);
        else
            error_ = "reading device " + std::to_string(device) + ": " + turn.error();
    }
    if (read) {
        // An absent device is also kept (as nullopt), so the fallback will not serve a device the
        // server no longer has.
        connection_->keepDevice(driver_, device,
                                found ? std::optional<DevDataStruct>(*record) : std::nullopt);
    } else {
        // Unread now: the record as an earlier view read it, if one did.
        const auto kept = connection_->keptDevice(driver_, device);
        // The outer optional says whether an earlier read was kept, and the inner one whether that
        // read found the device.
        found = kept && *kept;
        if (found)
            *record = **kept;
    }
    if (!found)
        return 0;
    // Both fresh and kept records are narrowed to this view's port.
    KeepOnlyThePortsDevice(*record, portPath_);
    return 1;
}

bool PgDevTable::loadRecord(PgConnection& db, std::uint16_t recordNumber, RecordBuffer& out,
                            bool lock) {
    std::memset(&out, 0, sizeof out);
    const PgParams key = PgParams().text(driver_).integer(recordNumber);
    PgResult result;
    // A locked load first makes sure the row exists and then reads it FOR UPDATE; the lock lasts
    // only within storeInTransaction's transaction.
    if (lock && !db.run("record_row", key, false)) {
        fail(db, "loading record " + std::to_string(recordNumber));
        return false;
    }
    if (!db.run(lock ? "record_locked" : "record", key, true, &result)) {
        fail(db, "loading record " + std::to_string(recordNumber));
        return false;
    }
    // No row without a lock is a record never stored; it reads as zeros and counts as success.
    if (result.rows() == 0)
        return true;
    const std::string_view bytes = result.value(0, 0);
    if (bytes.size() != sizeof out) {
        error_ = "record " + std::to_string(recordNumber) + " is damaged";
        return false;
    }
    std::memcpy(&out, bytes.data(), sizeof out);
    return true;
}

bool PgDevTable::storeRecord(PgConnection& db, std::uint16_t recordNumber, const RecordBuffer& in) {
    if (db.run("store", PgParams().text(driver_).integer(recordNumber).bytes(&in, sizeof in),
               false))
        return true;
    fail(db, "storing record " + std::to_string(recordNumber));
    return false;
}

// Adapts PgDevTable to RecordAccess for StoreWithRoles, bound to the connection of the transaction
// in progress; every load it makes takes the row lock.
class PgDevTable::Records final : public RecordAccess {
public:
    Records(PgDevTable& table, PgConnection& db) : table_(table), db_(db) {}
    bool load(std::uint16_t recordNumber, RecordBuffer& out) override {
        return table_.loadRecord(db_, recordNumber, out, true);
    }
    bool store(std::uint16_t recordNumber, const RecordBuffer& in) override {
        return table_.storeRecord(db_, recordNumber, in);
    }
    bool loadDevice(std::uint16_t device, DevDataStruct& out, bool& found) override {
        return table_.loadDevice(db_, device, out, found);
    }

private:
    PgDevTable& table_;
    PgConnection& db_;
};

int PgDevTable::GetDevData(std::uint16_t recordNumber) {
    if (!open_)
        return 0;
    // Store-gate record numbers ask the server function about the device; every other number loads
    // into recordBuffer.
    const auto device = storeGateDevice(recordNumber);
    const std::string what = device ? "reading the store gate of device " + std::to_string(*device)
                                    : "loading record " + std::to_string(recordNumber);
    // This Turn is held until the method returns.
    PgTableConnection::Turn turn(*connection_);
    if (!turn.ok()) {
        error_ = what + ": " + turn.error();
        if (device)
            streak_.failed(connection_->name(), error_);
        else
            std::memset(&recordBuffer, 0, sizeof recordBuffer);
        return 0;
    }
    if (!device)
        return loadRecord(turn.db(), recordNumber, recordBuffer, false) ? 1 : 0;
    PgResult gate;
    if (!turn.db().run("gate", PgParams().text(driver_).integer(*device), false, &gate) ||
        gate.rows() != 1) {
        fail(turn.db(), what);
        streak_.failed(connection_->name(), error_);
        return 0;
    }
    // Only a gate value of 1 reports success; any other value, NULL (read as 0) included, gives 0.
    return gate.integer(0, 0) == 1 ? 1 : 0;
}

bool PgDevTable::storeData(PgConnection& db, std::uint16_t device, std::uint16_t recordNumber) {
    if (db.run("store_data",
               PgParams()
                   .text(driver_)
                   .integer(device)
                   .integer(recordNumber)
                   .bytes(&recordBuffer, sizeof recordBuffer),
               false))
        return true;
    fail(db, "storing record " + std::to_string(recordNumber));
    return false;
}

// A write request record's store depends on the request and the summary: both are read locked
// and written in one transaction, so that a request the host places meanwhile is never lost.
bool PgDevTable::storeInTransaction(PgConnection& db, std::uint16_t recordNumber) {
    const std::string what = "storing record " + std::to_string(recordNumber);
    if (!db.begin()) {
        fail(db, what);
        return false;
    }
    Records records(*this, db);
    const bool stored = StoreWithRoles(records, recordNumber, recordBuffer);
    if (stored && db.commit())
        return true;
    // When StoreWithRoles failed, its own error_ is kept; only a failed commit takes the
    // connection's message.
    if (stored)
        fail(db, what);
    // rollback also clears inTransaction_, so the next call may reopen a broken connection.
    db.rollback();
    return false;
}

int PgDevTable::SetDevData(std::uint16_t recordNumber) {
    if (!open_)
        return 0;
    // A store that meets a locked table is tried again in later turns (PgTableConnection).
    std::string turnError;
    const bool stored = connection_->runInTurns(
        [&](PgConnection& db) {
            // The data-record test comes before the write-request test, so a number that matches
            // both goes to storeData.
            if (const auto device = dataRecordDevice(recordNumber))
                return storeData(db, *device, recordNumber);
            if (writeRequestDevice(recordNumber))
                return storeInTransaction(db, recordNumber);
            return storeRecord(db, recordNumber, recordBuffer);
        },
        turnError);
    // When the turns themselves failed, their reason replaces any message the store left.
    if (!turnError.empty())
        error_ = "storing record " + std::to_string(recordNumber) + ": " + turnError;
    if (!stored) {
        streak_.failed(connection_->name(), error_);
        return 0;
    }
    streak_.stored(connection_->name());
    return 1;
}

int PgDevTable::SetLineStats(std::span<const LineStatsRow> rows) {
    if (!open_)
        return 0;
    // Nothing to store counts as success without contacting the server.
    if (rows.empty())
        return 1;
    PgParams params;
    for (const LineStatsRow& row : rows)
        AddLineStatsParams(params, driver_, row);
    // Statistics fail quietly (error() says why): they never stand in for a record.
    PgTableConnection::Turn turn(*connection_);
    if (!turn.ok()) {
        error_ = "storing line statistics: " + turn.error();
        return 0;
    }
    // All rows go in one upsert and one round trip; failures here do not reach streak_.
    if (turn.db().runText(statsSql(rows.size()), params, false))
        return 1;
    error_ = "storing line statistics: " + turn.db().error();
    return 0;
}

}  // namespace dravensil
