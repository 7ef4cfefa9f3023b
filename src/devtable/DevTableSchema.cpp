#include "devtable/DevTableSchema.h"

#include <cstdint>

namespace dravensil {
namespace {

// "KDTB": marks a file as a device table.
constexpr std::int64_t kApplicationId = 0x4B445442;
constexpr std::int64_t kSchemaVersion = 1;

constexpr const char* kSchemaSql = R"sql(
BEGIN IMMEDIATE;
CREATE TABLE devices (
    driver TEXT NOT NULL,
    number INTEGER NOT NULL CHECK (number BETWEEN 0 AND 65535),
    record BLOB NOT NULL CHECK (length(record) = 184),
    PRIMARY KEY (driver, number)
) WITHOUT ROWID;
CREATE TABLE records (
    driver TEXT NOT NULL,
    number INTEGER NOT NULL CHECK (number BETWEEN 0 AND 65535),
    content BLOB NOT NULL CHECK (length(content) = 1030),
    PRIMARY KEY (driver, number)
) WITHOUT ROWID;
CREATE TABLE holds (
    driver TEXT NOT NULL,
    device INTEGER NOT NULL CHECK (device BETWEEN 0 AND 65535),
    PRIMARY KEY (driver, device)
) WITHOUT ROWID;
PRAGMA application_id = 1262769218;
PRAGMA user_version = 1;
COMMIT;
)sql";
static_assert(kApplicationId == 1262769218);

// Pages of 8 KiB hold a whole 1030-byte record in the b-tree cell (with 4 KiB pages it spills
// into an overflow page), so a store rewrites one page. Set before the file's first page exists.
constexpr const char* kPageSizeSql = "PRAGMA page_size = 8192;";

// Set first on every connection, before the file is even recognised: a table that another
// process is writing at that moment is waited for, not mistaken for a foreign file.
const std::string kWaitSql = "PRAGMA busy_timeout = " + std::to_string(kTableBusyTimeoutMs) + ";";

// Per-connection settings: sync only at checkpoints (safe in WAL mode), and a small page cache
// for the tool's and the host's connections, which read a few pages at a time. Four pages hold
// what one transaction of a store or a store gate reads (the first page, a root, a leaf). The
// driver's connection, shared by its port threads, keeps a larger one (TableConnection).
const std::string kConnectionSql =
    "PRAGMA cache_size = 4;"
    "PRAGMA synchronous = NORMAL;";

std::string describe(const std::string& path, const std::string& why) {
    return path + ": " + why;
}

bool readMarks(SqliteDb& db, std::int64_t& appId, std::int64_t& version, std::string& error) {
    return db.pragmaInt("application_id", appId, error) &&
           db.pragmaInt("user_version", version, error);
}

// What the open file is, by its marks: its application id, schema version and whether it
// has any table at all.
TableFileKind classify(SqliteDb& db, std::string& why) {
    std::int64_t appId = 0;
    std::int64_t version = 0;
    if (!db.exec(kWaitSql.c_str(), why) || !readMarks(db, appId, version, why))
        return TableFileKind::NotDatabase;
    if (appId == kApplicationId)
        return version == kSchemaVersion ? TableFileKind::DeviceTable
                                         : TableFileKind::UnknownVersion;
    std::int64_t objects = 0;
    if (!db.pragmaInt("schema_version", objects, why))
        return TableFileKind::NotDatabase;
    return appId == 0 && objects == 0 ? TableFileKind::Empty : TableFileKind::OtherKind;
}

}  // namespace

TableFileKind inspectDevTableFile(const std::string& path, std::string& why) {
    auto db = SqliteDb::open(path, false, why);
    if (!db)
        return TableFileKind::NotDatabase;
    return classify(*db, why);
}

CreateResult createDevTableFile(const std::string& path, std::string& error) {
    std::string why;
    auto db = SqliteDb::open(path, true, why);
    if (!db) {
        error = describe(path, "cannot create the device table (" + why + ")");
        return CreateResult::Failed;
    }
    const std::string refused = std::string("; left unchanged (") + kMoveAsideWords + ")";
    switch (classify(*db, why)) {
        case TableFileKind::DeviceTable:
        case TableFileKind::UnknownVersion:
            return CreateResult::AlreadyTable;
        case TableFileKind::NotDatabase:
            error = describe(path, "not a device table (" + why + ")" + refused);
            return CreateResult::Failed;
        case TableFileKind::OtherKind:
            error = describe(path, kOtherKindWords + refused);
            return CreateResult::Failed;
        case TableFileKind::Empty:
            break;
    }
    if (!db->exec(kPageSizeSql, why) || !db->exec("PRAGMA journal_mode = WAL;", why) ||
        !db->exec(kSchemaSql, why)) {
        error = describe(path, "cannot create the device table (" + why + ")");
        db->exec("ROLLBACK;", why);
        return CreateResult::Failed;
    }
    return CreateResult::Created;
}

std::unique_ptr<SqliteDb> openDevTableFile(const std::string& path, std::string& error) {
    std::string why;
    auto db = SqliteDb::open(path, false, why);
    if (!db) {
        error = describe(
            path, "cannot open the device table (" + why + "); 'dravensil-table init' makes one");
        return nullptr;
    }
    switch (classify(*db, why)) {
        case TableFileKind::DeviceTable:
            break;
        case TableFileKind::NotDatabase:
            error = describe(path, "not a device table (" + why + ")");
            return nullptr;
        case TableFileKind::Empty:
            error =
                describe(path, "not a device table yet (run 'dravensil-table init' to make one)");
            return nullptr;
        case TableFileKind::OtherKind:
            error = describe(path, std::string(kOtherKindWords) + ", not a device table (" +
                                       kMoveAsideWords + ")");
            return nullptr;
        case TableFileKind::UnknownVersion: {
            std::int64_t version = 0;
            db->pragmaInt("user_version", version, why);
            error = describe(path, "device table of an unknown version " + std::to_string(version));
            return nullptr;
        }
    }
    if (!db->exec(kConnectionSql.c_str(), why)) {
        error = describe(path, "cannot set up the device table (" + why + ")");
        return nullptr;
    }
    return db;
}

}  // namespace dravensil
