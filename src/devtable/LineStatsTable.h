#pragma once
// The table line_stats in the device table file: each device's line statistics, one row per
// device of a driver, written by the port threads about once a second and read by
// `dravensil-table stats`. It is made when a driver first stores statistics into a file that has
// none; the other tables and the file's schema version stay as they are, so a table file works
// with and without it.
//
//   line_stats(driver, device, port, requests, good_replies, no_response, crc_errors,
//              header_errors, exception_replies, exceptions, other_failures, write_attempts,
//              write_failures, rtt_last_ms, rtt_total_ms, rtt_samples, last_good_read,
//              last_offline)
//
// exceptions is "code:count" per exception code seen, ascending and blank-separated ("2:5 3:1");
// last_good_read and last_offline are Unix milliseconds, NULL when never.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "devtable/LineStatsRow.h"

namespace dravensil {

class SqliteDb;
class SqliteStatement;

// The store's side: a prepared statement on a connection that outlives the object.
class LineStatsTable {
public:
    // Makes line_stats when the file has none and prepares the statements; nullptr with error
    // set when that fails.
    static std::unique_ptr<LineStatsTable> open(SqliteDb& db, std::string& error);
    ~LineStatsTable();
    LineStatsTable(const LineStatsTable&) = delete;
    LineStatsTable& operator=(const LineStatsTable&) = delete;

    // Replaces the rows of these devices of the driver, all in one transaction; false with error
    // set (and nothing changed) on failure.
    bool store(const std::string& driver, std::span<const LineStatsRow> rows, std::string& error);
    // As store, within the caller's open write transaction.
    bool storeRows(const std::string& driver, std::span<const LineStatsRow> rows,
                   std::string& error);

private:
    explicit LineStatsTable(SqliteDb& db);

    SqliteDb& db_;
    std::unique_ptr<SqliteStatement> upsert_;
};

// Every row of the driver, by port and device; none when the file has no line_stats yet.
// False with error set when the table cannot be read.
bool ReadLineStats(SqliteDb& db, const std::string& driver, std::vector<LineStatsRow>& out,
                   std::string& error);

// The exceptions column of a row: "code:count" for every code with a count, ascending.
std::string ExceptionCountsText(const LineStatsRow& row);
// Reads an exceptions column back; false when it is not in that form (counts then unchanged).
bool ParseExceptionCounts(std::string_view text,
                          std::array<std::uint32_t, kExceptionCodes>& counts);

}  // namespace dravensil
