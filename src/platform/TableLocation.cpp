/*
 * Finds the device table file: a non-empty KESTROVA_DEVTABLE wins outright, else the file is
 * derived from the host's report folder read from the registry. When neither yields a path, path
 * and origin stay empty and problem holds a readable reason, so callers can show why nothing was
 * opened.
 */
#include "platform/TableLocation.h"

#include <cstdlib>

namespace dravensil {

std::optional<std::string> readReportPath(Registry& registry, std::string& problem) {
    std::optional<std::string> value = registry.readString(kReportPathKey, kReportPathValue);
    const std::string name = std::string(kReportPathKey) + "\\" + std::string(kReportPathValue);
    if (!value) {
        problem = "the registry value " + name + " is not set";
        return std::nullopt;
    }
    // A value stored with its terminator, such as "D:\Rep\" followed by a zero byte, keeps only
    // "D:\Rep\"; a value starting with zero becomes empty.
    if (const std::size_t zero = value->find('\0'); zero != std::string::npos)
        value->resize(zero);
    // With a 256-byte buffer, 255 bytes are accepted and 256 are refused, as the terminator needs
    // one byte.
    if (value->size() >= kReportPathBufferSize) {
        problem = "the registry value " + name + " is " + std::to_string(value->size()) +
                  " bytes long, more than the " + std::to_string(kReportPathBufferSize - 1) +
                  " a report folder may have";
        return std::nullopt;
    }
    return value;
}

std::string tableFileIn(std::string_view reportPath) {
    return std::string(reportPath) + "devtable.sqlite3";
}

TableLocation locateDeviceTable(Registry& registry) {
    const char* named = std::getenv(kTableVariable);
    // An empty variable counts as unset, so the registry is consulted.
    if (named != nullptr && *named != '\0')
        return {.path = named, .origin = kTableVariable, .problem = {}};
    std::string problem;
    const std::optional<std::string> reportPath = readReportPath(registry, problem);
    // An empty value, or one that was empty up to its first zero byte, gets its own message; a
    // missing or too long value passes on readReportPath's problem.
    if (!reportPath || reportPath->empty()) {
        return {.path = {},
                .origin = {},
                .problem = reportPath
                               ? "the registry value " + std::string(kReportPathValue) + " is empty"
                               : problem};
    }
    return {
        .path = tableFileIn(*reportPath), .origin = std::string(kReportPathValue), .problem = {}};
}

}  // namespace dravensil
