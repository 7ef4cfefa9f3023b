/*
 * Maps a COM port path to a device. The number comes from comPortNumber, and a non-empty value
 * named COMn under the Ports key replaces the path. Win32SerialPort then opens the result. A value
 * containing "://" refuses the port instead.
 */
#include "platform/win32/Win32SerialOpener.h"

#include <utility>

#include "platform/ComPortName.h"
#include "platform/win32/Win32SerialPort.h"

namespace dravensil {

namespace {

constexpr std::string_view kPortsKey = "HKEY_LOCAL_MACHINE\\Software\\Ports";
constexpr int kErrorNotFound = 2;

bool looksLikeUrl(std::string_view value) {
    return value.find("://") != std::string_view::npos;
}

}  // namespace

Win32SerialOpener::Win32SerialOpener(Registry& registry, PortNotice notice)
    : registry_(registry), notice_(std::move(notice)) {}

std::unique_ptr<SerialPort> Win32SerialOpener::open(const std::string& portPath, int& errorCode) {
    const std::optional<int> number = comPortNumber(portPath);
    // An unrecognised path gives error 2 without any registry lookup.
    if (!number) {
        errorCode = kErrorNotFound;
        return nullptr;
    }
    const std::string name = "COM" + std::to_string(*number);
    std::string device = portPath;
    // An empty or missing value keeps the given path.
    if (auto value = registry_.readString(kPortsKey, name); value && !value->empty()) {
        if (looksLikeUrl(*value)) {
            const std::string text =
                name + " (" + *value + "): network ports are not served on Windows";
            bool first = false;
            {
                const std::lock_guard lock(toldLock_);
                // The set, guarded by its lock, makes each distinct text be told once per opener
                // even across threads; notice itself runs outside the lock.
                first = told_.insert(text).second;
            }
            if (first && notice_) {
                notice_(text);
            }
            errorCode = kErrorNotFound;
            return nullptr;
        }
        device = *value;
    }
    return Win32SerialPort::open(device, errorCode);
}

std::unique_ptr<SerialOpener> makeSystemSerialOpener(Registry& registry, PortNotice notice) {
    return std::make_unique<Win32SerialOpener>(registry, std::move(notice));
}

}  // namespace dravensil
