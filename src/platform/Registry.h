#pragma once
// The host's registry values, read from the INI stand-in named by ULMAR_REGISTRY
// (default /etc/ulmar/registry.ini): a section is a key path, a key a value name.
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
