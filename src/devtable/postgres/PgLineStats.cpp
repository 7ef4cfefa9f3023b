/*
 * Maps one LineStatsRow to and from the line_stats columns on PostgreSQL. AddLineStatsParams
 * appends its fields as statement parameters in column order, and LineStatsFromResult reads them
 * back from one row of a text result, starting at a given column. The two orders must match each
 * other, kLineStatsColumns and the table's columns, because every field is placed by its position
 * alone.
 */
#include "devtable/postgres/PgLineStats.h"

#include "devtable/LineStatsTable.h"

namespace dravensil {

void AddLineStatsParams(PgParams& params, const std::string& driver, const LineStatsRow& row) {
    // The counts by exception code travel as one text column, written by ExceptionCountsText and
    // read back by ParseExceptionCounts. rttTotalMs is cast to signed 64 bits to fill its bigint
    // column.
    params.text(driver)
        .integer(row.device)
        .integer(row.port)
        .integer(row.requests)
        .integer(row.goodReplies)
        .integer(row.noResponse)
        .integer(row.crcErrors)
        .integer(row.headerErrors)
        .integer(row.exceptionReplies)
        .text(ExceptionCountsText(row))
        .integer(row.otherFailures)
        .integer(row.writeAttempts)
        .integer(row.writeFailures)
        .integer(row.rttLastMs)
        .integer(static_cast<std::int64_t>(row.rttTotalMs))
        .integer(row.rttSamples)
        .integer(row.lastGoodReadMs)
        .integer(row.lastOfflineMs);
}

LineStatsRow LineStatsFromResult(const PgResult& result, int r, int first) {
    LineStatsRow row;
    // count reads a column counted from first and narrows it to 32 bits unsigned. For example,
    // with first = 2, count(3) reads result column 5, good_replies.
    const auto count = [&](int column) {
        return static_cast<std::uint32_t>(result.integer(r, first + column));
    };
    row.device = static_cast<std::uint16_t>(result.integer(r, first));
    row.port = static_cast<std::uint16_t>(result.integer(r, first + 1));
    row.requests = count(2);
    row.goodReplies = count(3);
    row.noResponse = count(4);
    row.crcErrors = count(5);
    row.headerErrors = count(6);
    row.exceptionReplies = count(7);
    ParseExceptionCounts(result.value(r, first + 8), row.exceptionsByCode);
    row.otherFailures = count(9);
    row.writeAttempts = count(10);
    row.writeFailures = count(11);
    row.rttLastMs = count(12);
    // rtt_total_ms keeps its full 64 bits, so it is read directly instead of through count.
    row.rttTotalMs = static_cast<std::uint64_t>(result.integer(r, first + 13));
    row.rttSamples = count(14);
    row.lastGoodReadMs = result.integer(r, first + 15);
    row.lastOfflineMs = result.integer(r, first + 16);
    return row;
}

}  // namespace dravensil
