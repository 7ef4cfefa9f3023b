#pragma once
// SerialOpener for Linux: Windows port names mapped to terminal nodes or, by a URL, to serial
// device servers on the network.
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/ComPortName.h"
#include "platform/PortNotice.h"
#include "platform/Registry.h"
#include "platform/SerialPort.h"
#include "platform/posix/NameResolver.h"
#include "platform/posix/Rs485.h"

namespace dravensil {

// Maps "\\.\COMn" (n = 1..256, "COM" in any case, n without leading zeros) to the registry value
// "COMn" under HKEY_LOCAL_MACHINE\Software\Ports, else to /dev/ttyS{n-1}. Any other path is no
// port of this driver: error 2 (not exist).
//
// The value is
// - a device path: opened with PosixSerialPort; the port's RS-485 section
//   (HKEY_LOCAL_MACHINE\Software\Ports\COMn), when it has any key, is applied through rs485;
// - tcp://HOST:PORT: a TcpSerialPort; rfc2217://HOST:PORT: an Rfc2217SerialPort. The name is
//   resolved within 2 s (see NameResolver) and the connection made within 2 s. A malformed URL
//   or an unknown name is error 2, a failed connection its errno (111 refused, 110 timed out).
//
// What works, but not as configured (a malformed URL, a refused setting, RS-485 mode refused,
// a registry value that is no 0/1 or number) is told through notice as "COMn (value): text",
// each distinct text once in the opener's life, so the 3-second re-opens do not repeat it.
// Thread safety: any thread, as far as the registry allows.
class PosixSerialOpener final : public SerialOpener {
public:
    // rs485: the ioctls for RS-485 mode; nullptr uses the kernel's.
    explicit PosixSerialOpener(Registry& registry, PortNotice notice = {},
                               Rs485Control* rs485 = nullptr);
    std::unique_ptr<SerialPort> open(const std::string& portPath, int& errorCode) override;

    // The node or URL a port path stands for; nullopt when the path is not of the "\\.\COMn"
    // form.
    std::optional<std::string> nodeOf(std::string_view portPath);

private:
    std::unique_ptr<SerialPort> openUrl(const std::string& label, const std::string& value,
                                        int& errorCode);
    std::unique_ptr<SerialPort> openNode(int number, const std::string& label,
                                         const std::string& node, int& errorCode);
    // Tells text about the port once.
    void tell(const std::string& label, std::string_view text);

    Registry& registry_;
    PortNotice notice_;
    KernelRs485Control kernelRs485_;
    Rs485Control& rs485_;
    NameResolver resolver_;
    std::mutex toldLock_;
    std::set<std::string> told_;  // texts already told
};

}  // namespace dravensil
