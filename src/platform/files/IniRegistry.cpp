/*
 * Answers registry lookups from an INI file whose path is fixed at construction, taking the key
 * path as a section name and the value name as a key name.
 */
#include "platform/Registry.h"

#include <cstdlib>
#include <utility>

#include "platform/IniParse.h"
#include "platform/TextCodec.h"
#include "platform/files/IniRegistry.h"

namespace dravensil {

IniRegistry::IniRegistry(std::string path) : path_(std::move(path)) {}

std::string IniRegistry::defaultPath() {
    const char* fromEnvironment = std::getenv("ULMAR_REGISTRY");
    if (fromEnvironment != nullptr && *fromEnvironment != '\0') {
        return fromEnvironment;
    }
    return "/etc/ulmar/registry.ini";
}

std::optional<std::string> IniRegistry::readString(std::string_view keyPath,
                                                   std::string_view valueName) {
    // Reads the whole file on every call, so an edit shows at the next lookup; a missing or
    // unreadable file answers nullopt, like an absent value.
    const std::optional<std::string> text = readWholeFile(path_);
    if (!text) {
        return std::nullopt;
    }
    const auto value = findIniValue(*text, trimBlanks(keyPath), trimBlanks(valueName));
    if (!value) {
        return std::nullopt;
    }
    return std::string(*value);
}

}  // namespace dravensil
