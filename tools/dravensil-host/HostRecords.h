#pragma once
// The text dravensil-host prints for each record it receives, and the driver titles it looks for.
// Titles, record codes and mutex names are the driver's own (platform/HostConstants.h).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dravensil::host {

// Where the event line starts in an event message; it runs to its zero byte.
inline constexpr std::size_t kEventLineOffset = 100;

// The driver's window title for a host language: "Dravensil" with "驱动程序" (0), "-Driver" (1),
// or nothing (any other value). Without a language, all three in that order.
std::vector<std::string> driverTitles(std::optional<std::int64_t> language);

// One line (or a few, for a long frame) for a record received by the communication-data window:
// "[code] " and the record's zero-terminated GBK text in UTF-8, CRs dropped, ending in a newline.
std::string describeCommRecord(std::uint64_t dwData, std::span<const std::uint8_t> bytes);

// One line for a record received by the event window: "[code] <n> bytes: " and the zero-terminated
// GBK event line of the record in UTF-8.
std::string describeEventRecord(std::uint64_t dwData, std::span<const std::uint8_t> bytes);

}  // namespace dravensil::host
