#pragma once
// RS-485 direction control of a local port: the per-port registry section
// [HKEY_LOCAL_MACHINE\Software\Ports\COMn] applied through the kernel's RS-485 mode
// (TIOCGRS485 / TIOCSRS485), which switches RTS around each transmission.
#include <linux/serial.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Registry.h"

namespace dravensil {

// The keys of a port's section; a missing key keeps the port's own setting.
struct Rs485Settings {
    std::optional<bool> enabled;                     // RS485: kernel RS-485 mode on or off
    std::optional<bool> rtsOnSend;                   // RtsOnSend: RTS level while sending
    std::optional<bool> rtsAfterSend;                // RtsAfterSend: RTS level after sending
    std::optional<std::uint32_t> delayBeforeSendMs;  // DelayRtsBeforeSend, milliseconds
    std::optional<std::uint32_t> delayAfterSendMs;   // DelayRtsAfterSend, milliseconds
    std::optional<bool> rxDuringTx;                  // RxDuringTx: keep receiving while sending

    // Whether any key is given (without any, the port is left alone).
    bool any() const;
};

// The section of COM port number (1..256). A value that is not 0 or 1 (flags) or not a decimal
// number of milliseconds (delays) is left out and described in problems.
Rs485Settings readRs485Settings(Registry& registry, int portNumber,
                                std::vector<std::string>& problems);

// The kernel configuration current with the given settings laid over it.
serial_rs485 overlayRs485(const serial_rs485& current, const Rs485Settings& settings);

// What the given settings ask for that kept (as the kernel returned it) does not hold, e.g.
// "DelayRtsBeforeSend 100 (asked 500)"; empty when everything holds.
std::string describeRs485Differences(const serial_rs485& kept, const Rs485Settings& settings);

// The two ioctls, so that tests can record what reaches them.
class Rs485Control {
public:
    virtual ~Rs485Control() = default;
    // TIOCGRS485: 0, or the errno.
    virtual int get(int fd, serial_rs485& config) = 0;
    // TIOCSRS485: 0 with config updated to what the kernel kept, or the errno.
    virtual int set(int fd, serial_rs485& config) = 0;
};

// The real ioctls.
class KernelRs485Control final : public Rs485Control {
public:
    int get(int fd, serial_rs485& config) override;
    int set(int fd, serial_rs485& config) override;
};

// Applies settings to the open terminal fd: reads the kernel's configuration, lays the settings
// over it and sets it. The text for the user when the port refuses or changes them, else empty.
std::string applyRs485(Rs485Control& control, int fd, const Rs485Settings& settings);

}  // namespace dravensil
