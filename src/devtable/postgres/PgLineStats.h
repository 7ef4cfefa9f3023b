#pragma once
// A line statistics row as the line_stats table on PostgreSQL keeps it: its parameters for an
// insert, and the columns a select reads back.
#include <string>

#include "devtable/LineStatsRow.h"
#include "devtable/postgres/PgConnection.h"

namespace dravensil {

// The columns of a row from device on, as StatsRow reads them (times of never as 0).
inline constexpr const char* kLineStatsColumns =
    "device, port, requests, good_replies, no_response, crc_errors, header_errors, "
    "exception_replies, exceptions, other_failures, write_attempts, write_failures, "
    "rtt_last_ms, rtt_total_ms, rtt_samples, coalesce(last_good_read, 0), "
    "coalesce(last_offline, 0)";

// Appends the row's 18 parameters, driver first, in the order of the line_stats columns
// (last_good_read and last_offline as 0 for never: the statement makes them NULL).
void AddLineStatsParams(PgParams& params, const std::string& driver, const LineStatsRow& row);

// Row r of a text result, from column first on in the order of kLineStatsColumns.
LineStatsRow LineStatsFromResult(const PgResult& result, int r, int first);

}  // namespace dravensil
