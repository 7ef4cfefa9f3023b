#pragma once
// The host's registry values from the Windows registry.
#include "platform/Registry.h"

namespace dravensil {

// Reads string values (REG_SZ, REG_EXPAND_SZ unexpanded) with RegOpenKeyExW / RegQueryValueExW.
// The key path starts with its root: "HKEY_LOCAL_MACHINE\..." (or "HKLM\..."),
// "HKEY_CURRENT_USER\..." ("HKCU\..."). The host is a 32-bit program, so a key is looked up in
// the 32-bit view of the registry first and in the native view after. Values come back as GBK
// text; a value with a character that GBK lacks counts as missing.
class Win32Registry final : public Registry {
public:
    std::optional<std::string> readString(std::string_view keyPath,
                                          std::string_view valueName) override;
};

}  // namespace dravensil
