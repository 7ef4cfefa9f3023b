#include "devtable/TableConnection.h"

#include "devtable/DevTableSchema.h"
#include "devtable/LineStatsTable.h"
#include "devtable/SqliteDb.h"

namespace dravensil {
namespace {

// Room for every page a driver's polls touch, kept between transactions: 1999 data records of
// 1030 bytes fill about 290 pages of 8 KiB, the device records about 50, and the statistics,
// holds and write requests a few dozen more. Pages are taken as they are first read, so a small
// table holds only the pages it has.
constexpr const char* kCacheSql = "PRAGMA cache_size = 1024;";

}  // namespace

TableConnection::TableConnection(std::string path) : path_(std::move(path)) {}

TableConnection::~TableConnection() {
    close();
}

bool TableConnection::ready(std::string& error) {
    if (db_)
        return true;
    auto db = openDevTableFile(path_, error);
    if (!db)
        return false;
    std::string why;
    if (!db->exec(kCacheSql, why)) {
        error = path_ + ": cannot set up the device table (" + why + ")";
        return false;
    }
    auto selectDevice =
        db->prepare("SELECT record FROM devices WHERE driver = ?1 AND number = ?2", why);
    auto selectRecord =
        db->prepare("SELECT content FROM records WHERE driver = ?1 AND number = ?2", why);
    // A record whose stored bytes already equal the new ones is left as it is: the statement
    // compares them with the row itself, so the store writes no page and commits nothing.
    auto storeRecord = db->prepare(
        "INSERT INTO records (driver, number, content) VALUES (?1, ?2, ?3) "
        "ON CONFLICT (driver, number) DO UPDATE SET content = excluded.content "
        "WHERE content IS NOT excluded.content",
        why);
    auto dataVersion = db->prepare("PRAGMA data_version", why);
    auto selectHold = db->prepare("SELECT 1 FROM holds WHERE driver = ?1 AND device = ?2", why);
    if (!selectDevice || !selectRecord || !storeRecord || !selectHold || !dataVersion) {
        error = path_ + ": not a device table (" + why + ")";
        return false;
    }
    db_ = std::move(db);
    selectDevice_ = std::move(selectDevice);
    selectRecord_ = std::move(selectRecord);
    storeRecord_ = std::move(storeRecord);
    selectHold_ = std::move(selectHold);
    dataVersion_ = std::move(dataVersion);
    ++epoch_;
    return true;
}

std::string TableConnection::checkFile() {
    if (!db_)
        return {};
    std::string problem = db_->fileProblem();
    if (!problem.empty()) {
        // What this connection logged belongs to a file nobody reads any more; copying it into
        // whatever is at the path now would damage that.
        db_->keepLogAtClose();
        close();
    }
    return problem;
}

LineStatsTable* TableConnection::lineStats(std::string& error) {
    if (!lineStats_)
        lineStats_ = LineStatsTable::open(*db_, error);
    return lineStats_.get();
}

// The statements go first: the connection closes only once they are finalized.
void TableConnection::close() {
    lineStats_.reset();
    selectDevice_.reset();
    selectRecord_.reset();
    storeRecord_.reset();
    selectHold_.reset();
    dataVersion_.reset();
    db_.reset();
}

}  // namespace dravensil
