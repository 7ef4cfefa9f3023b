#pragma once
// The grid that `dravensil-table stats` prints: one line per device with its port, counts,
// round trips and times.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "devtable/LineStatsRow.h"

namespace dravensil {

// The label the host, the status window, the traffic records and the data-log file names give
// table device n: "D(n+1)" (device 3 is "D4").
std::string HostLabel(std::uint16_t device);

// The heading and one line per row, each ending in a line break.
std::string LineStatsGrid(std::span<const LineStatsRow> rows);

// Unix milliseconds as local "YYYY-MM-DD hh:mm:ss"; "never" for 0.
std::string LocalTimeText(std::int64_t unixMs);

// The number of a port named "COMn" (any case, n in 1..256); nullopt for anything else.
std::optional<std::uint16_t> ParseComPort(std::string_view name);

}  // namespace dravensil
