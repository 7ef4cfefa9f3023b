#include "devtable/SqliteDb.h"

#include <sqlite3.h>

#include <cstring>
#include <mutex>

namespace dravensil {

namespace {

// No connection preallocates a bulk of page cache (by default 20 pages, about 90 KB for each
// connection); pages are taken as they are needed. This is a
// process-wide setting that only takes effect before SQLite's first use; later it is refused
// harmlessly.
void configureOnce() {
    static std::once_flag once;
    std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0); });
}

}  // namespace

std::unique_ptr<SqliteDb> SqliteDb::open(const std::string& path, bool create, std::string& error) {
    configureOnce();
    sqlite3* db = nullptr;
    const int flags =
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
    const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        error = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_extended_result_codes(db, 1);
    // A small lookaside pool (where the library has one), for the same reason.
    sqlite3_db_config(db, SQLITE_DBCONFIG_LOOKASIDE, nullptr, 128, 16);
    std::unique_ptr<SqliteDb> opened(new SqliteDb(db));
    opened->beginRead_ = opened->prepare("BEGIN", error);
    opened->beginWrite_ = opened->prepare("BEGIN IMMEDIATE", error);
    opened->commit_ = opened->prepare("COMMIT", error);
    opened->rollback_ = opened->prepare("ROLLBACK", error);
    if (!opened->beginRead_ || !opened->beginWrite_ || !opened->commit_ || !opened->rollback_)
        return nullptr;
    return opened;
}

SqliteDb::SqliteDb(sqlite3* db) : db_(db) {}

SqliteDb::~SqliteDb() {
    // The connection closes only once its statements are finalized.
    beginRead_.reset();
    beginWrite_.reset();
    commit_.reset();
    rollback_.reset();
    sqlite3_close(db_);
}

void SqliteDb::keepLogAtClose() {
    sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
}

void SqliteDb::setBusyTimeout(int ms) {
    sqlite3_busy_timeout(db_, ms);
}

// A begin that failed hands the connection's cached pages back, so that no page that failed its
// checks (a first page that no longer looks like a database) is kept to fail the next begin too:
// that one reads the file again. Otherwise the pages stay cached between transactions; a commit
// of another connection makes the next transaction drop them.
bool SqliteDb::begin(Transaction kind) {
    SqliteStatement& statement = kind == Transaction::Read ? *beginRead_ : *beginWrite_;
    const bool begun = StatementUse(statement)->step() == SqliteStatement::Step::Done;
    if (!begun)
        sqlite3_db_release_memory(db_);
    return begun;
}

bool SqliteDb::commit() {
    return StatementUse(*commit_)->step() == SqliteStatement::Step::Done;
}

void SqliteDb::rollback() {
    StatementUse(*rollback_)->step();
}

bool SqliteDb::exec(const char* sql, std::string& error) {
    char* text = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &text) == SQLITE_OK)
        return true;
    error = text ? text : message();
    sqlite3_free(text);
    return false;
}

std::unique_ptr<SqliteStatement> SqliteDb::prepare(const char* sql, std::string& error) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
        error = message();
        sqlite3_finalize(stmt);
        return nullptr;
    }
    return std::make_unique<SqliteStatement>(db_, stmt);
}

std::string SqliteDb::message() const {
    return sqlite3_errmsg(db_);
}

bool SqliteDb::pragmaInt(const char* name, std::int64_t& value, std::string& error) {
    const std::string sql = std::string("PRAGMA ") + name;
    auto stmt = prepare(sql.c_str(), error);
    if (!stmt)
        return false;
    if (stmt->step() != SqliteStatement::Step::Row) {
        error = stmt->message();
        return false;
    }
    value = stmt->columnInt(0);
    return true;
}

std::string SqliteDb::fileProblem() const {
    int moved = 0;
    if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK && moved)
        return "the file was removed or replaced while in use";
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
        file == nullptr || file->pMethods == nullptr)
        return {};
    static constexpr char kHeader[] = "SQLite format 3";  // with its zero: the first 16 bytes
    char header[sizeof kHeader] = {};
    if (file->pMethods->xRead(file, header, sizeof header, 0) != SQLITE_OK ||
        std::memcmp(header, kHeader, sizeof kHeader) != 0)
        return "the file was overwritten and holds no database any more";
    return {};
}

SqliteStatement::~SqliteStatement() {
    sqlite3_finalize(stmt_);
}

void SqliteStatement::reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

void SqliteStatement::bindInt(int index, std::int64_t value) {
    sqlite3_bind_int64(stmt_, index, value);
}

void SqliteStatement::bindText(int index, std::string_view text) {
    sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

void SqliteStatement::bindBlob(int index, const void* bytes, std::size_t size) {
    sqlite3_bind_blob(stmt_, index, bytes, static_cast<int>(size), SQLITE_TRANSIENT);
}

SqliteStatement::Step SqliteStatement::step() {
    switch (sqlite3_step(stmt_)) {
        case SQLITE_ROW:
            return Step::Row;
        case SQLITE_DONE:
            return Step::Done;
        default:
            return Step::Error;
    }
}

std::int64_t SqliteStatement::columnInt(int index) {
    return sqlite3_column_int64(stmt_, index);
}

bool SqliteStatement::columnBlob(int index, void* out, std::size_t size) {
    const void* bytes = sqlite3_column_blob(stmt_, index);
    if (bytes == nullptr || static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index)) != size)
        return false;
    std::memcpy(out, bytes, size);
    return true;
}

std::string SqliteStatement::columnText(int index) {
    const unsigned char* text = sqlite3_column_text(stmt_, index);
    if (text == nullptr)
        return {};
    return {reinterpret_cast<const char*>(text),
            static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index))};
}

std::string SqliteStatement::message() const {
    return sqlite3_errmsg(db_);
}

}  // namespace dravensil
