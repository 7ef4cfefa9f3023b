// The registry of the Linux programs: the INI stand-in.
#include "platform/Registry.h"
#include "platform/files/IniRegistry.h"

namespace dravensil {

std::unique_ptr<Registry> makeSystemRegistry() {
    return std::make_unique<IniRegistry>(IniRegistry::defaultPath());
}

std::string systemRegistryName() {
    return IniRegistry::defaultPath();
}

}  // namespace dravensil
