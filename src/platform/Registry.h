#pragma once
// The host's registry values: string values under key paths.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace dravensil {

class Registry {
public:
    virtual ~Registry() = default;
    // One string value under a key path such as
    // "HKEY_LOCAL_MACHINE\Software\ULMAR_USER\Ulmar_System_Cfg\Path_Define";
    // nullopt when the file, the key or the value is missing.
    virtual std::optional<std::string> readString(std::string_view keyPath,
                                                  std::string_view valueName) = 0;
};

// The system's registry: the INI stand-in that ULMAR_REGISTRY names on Linux, the registry
// itself on Windows. Each system's realisation defines these two.
std::unique_ptr<Registry> makeSystemRegistry();
// Where makeSystemRegistry reads, for messages: the stand-in's file, or "the Windows registry".
std::string systemRegistryName();

}  // namespace dravensil
