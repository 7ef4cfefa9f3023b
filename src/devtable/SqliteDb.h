#pragma once
// A thin owner of one SQLite connection and its prepared statements, used by the table views (one
// connection shared under a lock, TableConnection) and the table editor. Each object is used by
// one thread at a time.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace dravensil {

class SqliteStatement;

class SqliteDb {
public:
    // Opens an existing file (create false) or creates it when missing (create true). On failure
    // returns nullptr and sets error.
    static std::unique_ptr<SqliteDb> open(const std::string& path, bool create, std::string& error);
    ~SqliteDb();
    SqliteDb(const SqliteDb&) = delete;
    SqliteDb& operator=(const SqliteDb&) = delete;

    // Runs statements without results; false with error set on failure.
    bool exec(const char* sql, std::string& error);
    // Compiles one statement; nullptr with error set on failure.
    std::unique_ptr<SqliteStatement> prepare(const char* sql, std::string& error);
    // The connection's latest error text.
    std::string message() const;
    // Reads a PRAGMA that answers one integer; false with error set on failure.
    bool pragmaInt(const char* name, std::int64_t& value, std::string& error);
    // Empty while the connection's file is still the one at its path and still starts like a
    // database; else what happened to it. The connection keeps writing into the file it opened
    // even when that file was removed, replaced or overwritten, where nobody else sees it.
    std::string fileProblem() const;
    // Closing the connection then leaves its write-ahead log as it is instead of copying it into
    // the file: for a file that is no longer the table this connection wrote.
    void keepLogAtClose();
    // How long a statement waits for a lock another connection holds before it fails.
    void setBusyTimeout(int ms);

    // Transactions, over statements compiled once per connection and shared by all that use
    // it: the views and the statistics keep one set between them. begin and commit answer
    // false when they failed (message() says why); a failed commit leaves the transaction open.
    enum class Transaction { Read, Write };  // deferred, or immediate (the write lock at once)
    bool begin(Transaction kind);
    bool commit();
    void rollback();

private:
    explicit SqliteDb(sqlite3* db);
    sqlite3* db_;
    std::unique_ptr<SqliteStatement> beginRead_;
    std::unique_ptr<SqliteStatement> beginWrite_;
    std::unique_ptr<SqliteStatement> commit_;
    std::unique_ptr<SqliteStatement> rollback_;
};

// One prepared statement; reset before each use by the caller through bind/step.
class SqliteStatement {
public:
    SqliteStatement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    // Clears the previous run and its bindings.
    void reset();
    void bindInt(int index, std::int64_t value);
    void bindText(int index, std::string_view text);
    void bindBlob(int index, const void* bytes, std::size_t size);
    // One step: Row when a row is ready, Done when finished, Error otherwise.
    enum class Step { Row, Done, Error };
    Step step();
    std::int64_t columnInt(int index);
    // Copies a blob column into out when it has exactly size bytes; false otherwise.
    bool columnBlob(int index, void* out, std::size_t size);
    // A text column's bytes (empty for NULL).
    std::string columnText(int index);
    // The connection's latest error text.
    std::string message() const;

private:
    sqlite3* db_;
    sqlite3_stmt* stmt_;
};

// One use of a statement, from its binding to the last column read: the statement is reset when
// the use begins and again when it ends. A statement left on a row keeps its connection's read
// snapshot open, which would hide every store another connection makes after it.
class StatementUse {
public:
    explicit StatementUse(SqliteStatement& statement) : statement_(statement) {
        statement_.reset();
    }
    ~StatementUse() { statement_.reset(); }
    StatementUse(const StatementUse&) = delete;
    StatementUse& operator=(const StatementUse&) = delete;
    SqliteStatement* operator->() { return &statement_; }

private:
    SqliteStatement& statement_;
};

}  // namespace dravensil
