#pragma once
// SerialOpener for Linux: Windows port names mapped to terminal nodes.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Registry.h"
#include "platform/SerialPort.h"

namespace dravensil {

// Maps "\\.\COMn" (n = 1..256, "COM" in any case, n without leading zeros) to the node named by
// the registry value "COMn" under HKEY_LOCAL_MACHINE\Software\Ports, else to /dev/ttyS{n-1}, and
// opens it with PosixSerialPort. Any other path is no port of this driver: error 2 (not exist).
// Thread safety: any thread, as far as the registry allows.
class PosixSerialOpener final : public SerialOpener {
public:
    explicit PosixSerialOpener(Registry& registry);
    std::unique_ptr<SerialPort> open(const std::string& portPath, int& errorCode) override;

    // The node a port path stands for; nullopt when the path is not of the "\\.\COMn" form.
    std::optional<std::string> nodeOf(std::string_view portPath);

private:
    Registry& registry_;
};

// The number n of a "\\.\COMn" path (1..256); nullopt for any other text.
std::optional<int> comPortNumber(std::string_view portPath);

}  // namespace dravensil
