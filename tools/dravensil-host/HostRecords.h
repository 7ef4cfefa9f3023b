#pragma once
// The host's window titles and the text dravensil-host prints for each record it receives.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dravensil::host {

inline constexpr std::string_view kMainWindowTitle = "工业数据监控系统...";
inline constexpr std::string_view kCommWindowChinese = "[通讯数据信息]......";
inline constexpr std::string_view kCommWindowEnglish = "[Communications data information]......";
// Property that marks the event window; also the name of the host's event mutex.
inline constexpr std::string_view kEventProperty = "Kestrova_SDL_EXE";
inline constexpr std::string_view kDbMutexName = "Kestrova_DBMutex";

// Record codes the host's windows receive.
inline constexpr std::uint64_t kFrameRecord = 711211;    // hex dump of one frame
inline constexpr std::uint64_t kMessageRecord = 711212;  // short text message
inline constexpr std::uint64_t kEventRecord = 10001;     // one event message
// Record codes the driver's window receives.
inline constexpr std::uint64_t kCloseDriver = 711214;
inline constexpr std::uint64_t kShowDriver = 2024;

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
