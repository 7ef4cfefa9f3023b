#pragma once
// Opens a device's serial port with its line settings and tells the host what it did.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/SerialPort.h"

namespace dravensil {

// Opens portPath ("\\.\COM3") exclusively and applies baud rate, data bits, stop bits (1.0, 1.5,
// 2.0; any other value keeps the port's own), parity word and optional "|"-line-control number.
// Failures are reported ("%s not exist!", "%s used!", "%s Error[%i]!") and give nullptr; success
// reports "OpenComPort(...)". The engine passes a report that sends the text to the host's
// communication-data window as a message record.
using PortReport = std::function<void(std::string_view message)>;
std::unique_ptr<SerialPort> OpenComPort(SerialOpener& opener, const PortReport& report,
                                        const std::string& portPath, std::uint32_t baudRate,
                                        std::uint8_t dataBits, float stopBits,
                                        const std::string& parity);

}  // namespace dravensil
