#pragma once
// Publishes the simulated ports in the registry stand-in (an INI file whose sections are key
// paths), so that the driver finds COMn at the link fieldsim made.
#include <string>
#include <utility>
#include <vector>

namespace fieldsim {

inline constexpr const char* kPortsKey = "HKEY_LOCAL_MACHINE\\Software\\Ports";
inline constexpr const char* kPathDefineKey =
    "HKEY_LOCAL_MACHINE\\Software\\ULMAR_USER\\Ulmar_System_Cfg\\Path_Define";

// Sets name=value in section of the INI text: replaces the key where it stands (names compared
// without regard to case), or adds it at the end of the section, or adds the section at the end.
std::string setIniValue(const std::string& text, const std::string& section,
                        const std::string& name, const std::string& value);

// Writes ports (name, path) under the Ports key and, unless reportPath is empty, ReportPath
// under the path key. Other sections and keys stay as they were; the file is replaced in one
// rename, so a reader never sees it half-written. Throws std::runtime_error.
void updateRegistry(const std::string& path,
                    const std::vector<std::pair<std::string, std::string>>& ports,
                    const std::string& reportPath);

}  // namespace fieldsim
