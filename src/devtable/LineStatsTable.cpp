/*
 * Keeps each driver's per-device line statistics in the line_stats table of an SQLite file. open
 * creates the table before preparing the one upsert statement, store wraps storeRows in a write
 * transaction, and storeRows binds and steps that statement once per row. ReadLineStats prepares
 * its own statements on each call. The 256 per-code exception counters travel as text, written by
 * ExceptionCountsText and parsed back by ParseExceptionCounts.
 */
#include "devtable/LineStatsTable.h"

#include <charconv>

#include "devtable/SqliteDb.h"

namespace dravensil {
namespace {

// The primary key (driver, device) is what makes INSERT OR REPLACE overwrite a device's earlier
// row instead of adding a second one.
constexpr const char* kCreateSql = R"sql(
CREATE TABLE IF NOT EXISTS line_stats (
    driver TEXT NOT NULL,
    device INTEGER NOT NULL CHECK (device BETWEEN 0 AND 65535),
    port INTEGER NOT NULL,
    requests INTEGER NOT NULL,
    good_replies INTEGER NOT NULL,
    no_response INTEGER NOT NULL,
    crc_errors INTEGER NOT NULL,
    header_errors INTEGER NOT NULL,
    exception_replies INTEGER NOT NULL,
    exceptions TEXT NOT NULL,
    other_failures INTEGER NOT NULL,
    write_attempts INTEGER NOT NULL,
    write_failures INTEGER NOT NULL,
    rtt_last_ms INTEGER NOT NULL,
    rtt_total_ms INTEGER NOT NULL,
    rtt_samples INTEGER NOT NULL,
    last_good_read INTEGER,
    last_offline INTEGER,
    PRIMARY KEY (driver, device)
) WITHOUT ROWID;
)sql";

// Times of 0 (never) are stored as NULL.
constexpr const char* kUpsertSql =
    "INSERT OR REPLACE INTO line_stats (driver, device, port, requests, good_replies, "
    "no_response, crc_errors, header_errors, exception_replies, exceptions, other_failures, "
    "write_attempts, write_failures, rtt_last_ms, rtt_total_ms, rtt_samples, last_good_read, "
    "last_offline) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, "
    "?16, nullif(?17, 0), nullif(?18, 0))";

// NULL times come back as 0, matching the nullif on store; driver is not selected, so each column
// index here is two below its parameter number in bindRow (exceptions is parameter 10, column 8).
constexpr const char* kSelectSql =
    "SELECT device, port, requests, good_replies, no_response, crc_errors, header_errors, "
    "exception_replies, exceptions, other_failures, write_attempts, write_failures, "
    "rtt_last_ms, rtt_total_ms, rtt_samples, coalesce(last_good_read, 0), "
    "coalesce(last_offline, 0) FROM line_stats WHERE driver = ?1 ORDER BY port, device";

// rttTotalMs is cast because bindInt takes a signed 64-bit value; the 32-bit counters fit as they
// are.
void bindRow(SqliteStatement& s, const std::string& driver, const LineStatsRow& row) {
    s.bindText(1, driver);
    s.bindInt(2, row.device);
    s.bindInt(3, row.port);
    s.bindInt(4, row.requests);
    s.bindInt(5, row.goodReplies);
    s.bindInt(6, row.noResponse);
    s.bindInt(7, row.crcErrors);
    s.bindInt(8, row.headerErrors);
    s.bindInt(9, row.exceptionReplies);
    s.bindText(10, ExceptionCountsText(row));
    s.bindInt(11, row.otherFailures);
    s.bindInt(12, row.writeAttempts);
    s.bindInt(13, row.writeFailures);
    s.bindInt(14, row.rttLastMs);
    s.bindInt(15, static_cast<std::int64_t>(row.rttTotalMs));
    s.bindInt(16, row.rttSamples);
    s.bindInt(17, row.lastGoodReadMs);
    s.bindInt(18, row.lastOfflineMs);
}

std::uint32_t count32(SqliteStatement& s, int column) {
    return static_cast<std::uint32_t>(s.columnInt(column));
}

// exceptionsByCode starts all zero and ParseExceptionCounts changes nothing on a malformed text,
// so such a row reads with every per-code counter at 0 while exceptionReplies keeps its stored
// total.
LineStatsRow readRow(SqliteStatement& s) {
    LineStatsRow row;
    row.device = static_cast<std::uint16_t>(s.columnInt(0));
    row.port = static_cast<std::uint16_t>(s.columnInt(1));
    row.requests = count32(s, 2);
    row.goodReplies = count32(s, 3);
    row.noResponse = count32(s, 4);
    row.crcErrors = count32(s, 5);
    row.headerErrors = count32(s, 6);
    row.exceptionReplies = count32(s, 7);
    ParseExceptionCounts(s.columnText(8), row.exceptionsByCode);
    row.otherFailures = count32(s, 9);
    row.writeAttempts = count32(s, 10);
    row.writeFailures = count32(s, 11);
    row.rttLastMs = count32(s, 12);
    row.rttTotalMs = static_cast<std::uint64_t>(s.columnInt(13));
    row.rttSamples = count32(s, 14);
    row.lastGoodReadMs = s.columnInt(15);
    row.lastOfflineMs = s.columnInt(16);
    return row;
}

}  // namespace

// The table must exist before the upsert is prepared, since SQLite refuses to prepare a statement
// on a missing table.
std::unique_ptr<LineStatsTable> LineStatsTable::open(SqliteDb& db, std::string& error) {
    if (!db.exec(kCreateSql, error))
        return nullptr;
    std::unique_ptr<LineStatsTable> table(new LineStatsTable(db));
    table->upsert_ = db.prepare(kUpsertSql, error);
    if (!table->upsert_)
        return nullptr;
    return table;
}

LineStatsTable::LineStatsTable(SqliteDb& db) : db_(db) {}

LineStatsTable::~LineStatsTable() = default;

bool LineStatsTable::store(const std::string& driver, std::span<const LineStatsRow> rows,
                           std::string& error) {
    // The write begin takes the write lock at once, so a conflicting writer is reported here
    // rather than midway through the rows.
    if (!db_.begin(SqliteDb::Transaction::Write)) {
        error = "storing line statistics: " + db_.message();
        return false;
    }
    // Rows upserted before the failing one are undone by the rollback, so the table keeps what it
    // held.
    if (!storeRows(driver, rows, error)) {
        db_.rollback();
        return false;
    }
    if (db_.commit())
        return true;
    error = "storing line statistics: " + db_.message();
    // A failed commit can leave the transaction open; rolling back frees the connection for the
    // next begin.
    db_.rollback();
    return false;
}

bool LineStatsTable::storeRows(const std::string& driver, std::span<const LineStatsRow> rows,
                               std::string& error) {
    // An empty span writes nothing and answers true; the first failing row stops the loop and
    // names its device.
    for (const LineStatsRow& row : rows) {
        StatementUse upsert(*upsert_);
        bindRow(*upsert_, driver, row);
        if (upsert->step() != SqliteStatement::Step::Done) {
            error = "storing line statistics of device " + std::to_string(row.device) + ": " +
                    upsert_->message();
            return false;
        }
    }
    return true;
}

bool ReadLineStats(SqliteDb& db, const std::string& driver, std::vector<LineStatsRow>& out,
                   std::string& error) {
    out.clear();
    auto exists = db.prepare(
        "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'line_stats'", error);
    if (!exists)
        return false;
    // Done without a row means the file has no line_stats yet, which is answered as success with
    // out empty.
    switch (exists->step()) {
        case SqliteStatement::Step::Done:
            return true;
        case SqliteStatement::Step::Row:
            break;
        case SqliteStatement::Step::Error:
            error = "reading line statistics: " + exists->message();
            return false;
    }
    exists.reset();
    auto select = db.prepare(kSelectSql, error);
    if (!select)
        return false;
    select->bindText(1, driver);
    for (;;) {
        switch (select->step()) {
            case SqliteStatement::Step::Row:
                out.push_back(readRow(*select));
                continue;
            case SqliteStatement::Step::Done:
                return true;
            case SqliteStatement::Step::Error:
                error = "reading line statistics: " + select->message();
                // Rows read before the error are dropped, so a caller never sees a partial list.
                out.clear();
                return false;
        }
    }
}

// Codes run upward and zeros are skipped: counts 5 at code 2 and 1 at code 3 give 2:5 3:1, and an
// all-zero array gives an empty string.
std::string ExceptionCountsText(const LineStatsRow& row) {
    std::string text;
    for (std::size_t code = 0; code < kExceptionCodes; ++code) {
        if (row.exceptionsByCode[code] == 0)
            continue;
        if (!text.empty())
            text += ' ';
        text += std::to_string(code) + ':' + std::to_string(row.exceptionsByCode[code]);
    }
    return text;
}

bool ParseExceptionCounts(std::string_view text,
                          std::array<std::uint32_t, kExceptionCodes>& counts) {
    // Results go to a local array copied out only at the end, so a rejected text leaves counts
    // untouched; an empty text gives all zeros and true.
    std::array<std::uint32_t, kExceptionCodes> parsed{};
    const char* at = text.data();
    const char* end = text.data() + text.size();
    while (at != end) {
        unsigned code = 0;
        std::uint32_t count = 0;
        // The code must be a decimal below 256 directly followed by a colon: 2:5 passes, while
        // 256:1 and 2 :5 fail.
        auto [afterCode, codeError] = std::from_chars(at, end, code);
        if (codeError != std::errc{} || code >= kExceptionCodes || afterCode == end ||
            *afterCode != ':')
            return false;
        // A count beyond 32 bits makes from_chars report out of range, refusing the whole text.
        auto [afterCount, countError] = std::from_chars(afterCode + 1, end, count);
        if (countError != std::errc{})
            return false;
        // A code given twice keeps its last count.
        parsed[code] = count;
        at = afterCount;
        // Exactly one blank separates pairs; any other character after a count fails the parse.
        if (at != end && *at++ != ' ')
            return false;
    }
    counts = parsed;
    return true;
}

}  // namespace dravensil
