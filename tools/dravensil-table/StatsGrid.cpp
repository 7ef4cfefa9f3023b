/*
 * Formats a driver's per-device line statistics as a fixed-width text grid, and reads COM port
 * names given on the command line. LineStatsGrid prints the heading through kHeading and then each
 * row through kLine. Each row's cells come from HostLabel, roundTripText and LocalTimeText. The
 * row's exception-code text, or "-" when it is empty, is appended after the fixed columns because
 * its length has no bound. ParseComPort is separate from the grid and is used to filter rows by
 * port.
 */
#include "StatsGrid.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <ctime>

#include "devtable/LineStatsTable.h"

namespace dravensil {
namespace {

// The two formats must keep the same widths column for column, so that each value lines up under
// its heading: kHeading uses %s where kLine uses %u.
constexpr const char* kHeading =
    "%-6s %6s %-5s %9s %9s %8s %6s %7s %6s %6s %6s %7s %13s  %-19s  %-19s  %s\n";
// Without the exception codes, whose text has no bound: they are appended after it.
constexpr const char* kLine =
    "%-6s %6u %-5s %9u %9u %8u %6u %7u %6u %6u %6u %7u %13s  %-19s  %-19s  ";

// "last/mean" in ms, "-" before the first timed exchange.
std::string roundTripText(const LineStatsRow& row) {
    if (row.rttSamples == 0)
        return "-";
    // The mean is the total divided by the number of samples, with one decimal: a last round trip
    // of 40 with 4 samples totalling 130 gives "40/32.5".
    char text[48];
    std::snprintf(text, sizeof text, "%u/%.1f", row.rttLastMs,
                  static_cast<double>(row.rttTotalMs) / row.rttSamples);
    return text;
}

}  // namespace

std::string HostLabel(std::uint16_t device) {
    // Appended, not "D" + ...: GCC 12 warns (-Wrestrict, falsely) on a literal + temporary.
    std::string label = "D";
    // The addition is done in unsigned int, not uint16_t, so device 65535 is labelled "D65536"
    // rather than wrapping to "D0".
    label += std::to_string(device + 1u);
    return label;
}

std::string LocalTimeText(std::int64_t unixMs) {
    if (unixMs == 0)
        return "never";
    // Integer division drops the milliseconds: 1999 ms and 1000 ms both fall in the same second.
    const std::time_t seconds = static_cast<std::time_t>(unixMs / 1000);
    std::tm local{};
    // localtime_r is the reentrant POSIX form, and it uses the process's time zone.
    localtime_r(&seconds, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

std::string LineStatsGrid(std::span<const LineStatsRow> rows) {
    std::string grid;
    // Each line is formatted into this buffer; snprintf cuts a longer line short rather than
    // writing past the end.
    char line[512];
    std::snprintf(line, sizeof line, kHeading, "PORT", "DEVICE", "HOST", "REQUESTS", "GOOD",
                  "NO-REPLY", "CRC", "HDR/LEN", "EXCEPT", "OTHER", "WRITES", "WR-FAIL",
                  "RTT LAST/MEAN", "LAST GOOD READ", "LAST OFFLINE", "EXCEPTION CODES");
    grid += line;
    for (const LineStatsRow& row : rows) {
        std::string port = "COM";
        port += std::to_string(row.port);
        const std::string codes = ExceptionCountsText(row);
        std::snprintf(line, sizeof line, kLine, port.c_str(), row.device,
                      HostLabel(row.device).c_str(), row.requests, row.goodReplies, row.noResponse,
                      row.crcErrors, row.headerErrors, row.exceptionReplies, row.otherFailures,
                      row.writeAttempts, row.writeFailures, roundTripText(row).c_str(),
                      LocalTimeText(row.lastGoodReadMs).c_str(),
                      LocalTimeText(row.lastOfflineMs).c_str());
        grid += line;
        // "-" keeps the last column from being blank when no exception code was counted.
        grid += codes.empty() ? "-" : codes;
        grid += '\n';
    }
    return grid;
}

std::optional<std::uint16_t> ParseComPort(std::string_view name) {
    // At least "COM" plus one digit is needed, so "COM" alone is rejected.
    if (name.size() < 4)
        return std::nullopt;
    for (std::size_t i = 0; i < 3; ++i)
        if (std::toupper(static_cast<unsigned char>(name[i])) != "COM"[i])
            return std::nullopt;
    unsigned number = 0;
    const char* end = name.data() + name.size();
    // from_chars takes no sign or leading space and reports overflow as an error. The end check
    // rejects trailing text: "com12" gives 12, while "COM3x", "COM0" and "COM257" give nullopt.
    const auto [at, error] = std::from_chars(name.data() + 3, end, number);
    if (error != std::errc{} || at != end || number < 1 || number > 256)
        return std::nullopt;
    return static_cast<std::uint16_t>(number);
}

}  // namespace dravensil
