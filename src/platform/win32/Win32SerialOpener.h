#pragma once
// SerialOpener for Windows: "\\.\COMn" opened as it is, or the device that the registry value
// "COMn" under HKEY_LOCAL_MACHINE\Software\Ports names instead.
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "platform/PortNotice.h"
#include "platform/Registry.h"
#include "platform/SerialPort.h"

namespace dravensil {

// Paths other than "\\.\COMn" (n = 1..256) are no port of this driver: error 2. A Ports value
// is a device path ("\\.\COM12"); serial device servers named by a URL are served on Linux only,
// so such a value is told through notice ("COMn (value): ...", once) and the port is error 2.
// Thread safety: any thread, as far as the registry allows.
class Win32SerialOpener final : public SerialOpener {
public:
    explicit Win32SerialOpener(Registry& registry, PortNotice notice = {});
    std::unique_ptr<SerialPort> open(const std::string& portPath, int& errorCode) override;

private:
    Registry& registry_;
    PortNotice notice_;
    std::mutex toldLock_;
    std::set<std::string> told_;
};

}  // namespace dravensil
