#pragma once
// The host's registry values read from the INI stand-in named by ULMAR_REGISTRY
// (default /etc/ulmar/registry.ini): a section is a key path, a key a value name.
#include <optional>
#include <string>
#include <string_view>

#include "platform/Registry.h"

namespace dravensil {

// Registry backed by an INI file; the path is fixed at construction.
class IniRegistry final : public Registry {
public:
    explicit IniRegistry(std::string path);
    // The file named by ULMAR_REGISTRY, or /etc/ulmar/registry.ini.
    static std::string defaultPath();
    std::optional<std::string> readString(std::string_view keyPath,
                                          std::string_view valueName) override;

private:
    std::string path_;
};

}  // namespace dravensil
