#pragma once
// One connection to a device table file, shared by the table views of a process (one view per
// port thread). Every use runs under the connection's lock, so the views take turns on it as
// their stores already take turns under the host's database mutex. With one connection the
// pages a view reads stay in its cache for the others, and only a commit of another process
// (the host, the table tool) makes them be read again.
//
// When the file behind the connection is no longer the one at its path (removed, replaced,
// overwritten), a view that notices it drops the connection; the next use by any view opens the
// file at the path again, so every view goes on with the repaired file at once. Views keep their
// own record buffers, failure streaks and messages.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace dravensil {

class LineStatsTable;
class SqliteDb;
class SqliteStatement;

class TableConnection {
public:
    explicit TableConnection(std::string path);
    ~TableConnection();
    TableConnection(const TableConnection&) = delete;
    TableConnection& operator=(const TableConnection&) = delete;

    const std::string& path() const { return path_; }
    // Held around every use of what follows.
    std::mutex& lock() { return mutex_; }

    // Opens the file when no connection is open; false with error set (naming the file) when it
    // cannot be used as a device table.
    bool ready(std::string& error);
    // Drops the connection when the file at the path is no longer the one it has open; answers
    // what happened to the file (empty when nothing did). Called after a failed use and after
    // every store, whose commit would otherwise have reached a file nobody reads.
    std::string checkFile();

    // Changes whenever the store gates a view answered may have changed through this process:
    // the connection was opened again, or a view stored a record other than a data record.
    // Commits of other processes show in PRAGMA data_version instead.
    std::uint64_t epoch() const { return epoch_; }
    void noteGateChange() { ++epoch_; }

    // Valid while ready() holds.
    SqliteDb& db() { return *db_; }
    SqliteStatement& selectDevice() { return *selectDevice_; }
    SqliteStatement& selectRecord() { return *selectRecord_; }
    SqliteStatement& storeRecord() { return *storeRecord_; }
    SqliteStatement& selectHold() { return *selectHold_; }
    SqliteStatement& dataVersion() { return *dataVersion_; }
    // Made at the first statistics store of the connection; nullptr with error set on failure.
    LineStatsTable* lineStats(std::string& error);

private:
    void close();

    std::string path_;
    std::mutex mutex_;
    std::uint64_t epoch_ = 0;
    std::unique_ptr<SqliteDb> db_;
    std::unique_ptr<SqliteStatement> selectDevice_;
    std::unique_ptr<SqliteStatement> selectRecord_;
    std::unique_ptr<SqliteStatement> storeRecord_;
    std::unique_ptr<SqliteStatement> selectHold_;
    std::unique_ptr<SqliteStatement> dataVersion_;
    std::unique_ptr<LineStatsTable> lineStats_;
};

}  // namespace dravensil
