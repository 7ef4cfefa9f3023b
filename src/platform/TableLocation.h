#pragma once
// Where the host's report folder and the device table are: the one rule that the driver, the
// set-up check and dravensil-table follow, so that they all open the same file.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Registry.h"

namespace dravensil {

inline constexpr std::string_view kReportPathKey =
    "HKEY_LOCAL_MACHINE\\Software\\ULMAR_USER\\Ulmar_System_Cfg\\Path_Define";
inline constexpr std::string_view kReportPathValue = "ReportPath";
// The registry value is read into a buffer of this size, terminator included.
inline constexpr std::size_t kReportPathBufferSize = 256;
// The environment variable that names the table file instead of the report folder's.
inline constexpr const char* kTableVariable = "KESTROVA_DEVTABLE";

// The report folder as the registry gives it: the value up to its first zero byte, as a
// registry string ends there. nullopt when the value is missing or too long for its buffer;
// problem then says which.
std::optional<std::string> readReportPath(Registry& registry, std::string& problem);

// The table file in a report folder (the folder ends with its separator).
std::string tableFileIn(std::string_view reportPath);

struct TableLocation {
    std::string path;     // the table file; empty when nothing names one
    std::string origin;   // how it was found: "KESTROVA_DEVTABLE" or "ReportPath"
    std::string problem;  // why path is empty
};
// The file KESTROVA_DEVTABLE names when it is set and not empty, else the table file in the
// report folder.
TableLocation locateDeviceTable(Registry& registry);

}  // namespace dravensil
