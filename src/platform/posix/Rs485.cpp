/*
 * Turns per-port registry values into the kernel's serial_rs485 configuration. readRs485Settings
 * reads each value as optional and collects a text for each malformed one. overlayRs485 lays only
 * the present values over the configuration read from the port. applyRs485 writes the result
 * through an Rs485Control and reports in one message what the port changed or that it refused.
 * KernelRs485Control does the two ioctls; applyRs485 takes the interface, so another control can
 * stand in its place.
 */
#include "platform/posix/Rs485.h"

#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>

namespace dravensil {

namespace {

constexpr std::uint32_t kMaxMilliseconds = 0xFFFFFFFFU;

// Only exactly "0" or "1" is accepted; "true" or " 1" adds a problem and leaves the field empty,
// as an absent key does.
std::optional<bool> flagValue(Registry& registry, const std::string& section, const char* key,
                              std::vector<std::string>& problems) {
    const auto text = registry.readString(section, key);
    if (!text) {
        return std::nullopt;
    }
    if (*text == "0" || *text == "1") {
        return *text == "1";
    }
    problems.push_back(std::string(key) + "=" + *text + " is not 0 or 1");
    return std::nullopt;
}

std::optional<std::uint32_t> millisecondsValue(Registry& registry, const std::string& section,
                                               const char* key,
                                               std::vector<std::string>& problems) {
    const auto text = registry.readString(section, key);
    if (!text) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    // Ten digits stay below 10 000 000 000, so the 64-bit sum cannot overflow. "4294967295" is
    // kept; "4294967296", "" , "-1" and "5 ms" each add a problem.
    bool valid = !text->empty() && text->size() <= 10;
    for (const char c : *text) {
        valid = valid && c >= '0' && c <= '9';
        // After the first non-digit, valid stays false and the sum stops.
        if (valid) {
            value = value * 10 + static_cast<std::uint64_t>(c - '0');
        }
    }
    if (!valid || value > kMaxMilliseconds) {
        problems.push_back(std::string(key) + "=" + *text + " is not a number of milliseconds");
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

void setFlag(serial_rs485& config, std::uint32_t flag, const std::optional<bool>& value) {
    // An empty value leaves the flag as the port has it.
    if (!value) {
        return;
    }
    if (*value) {
        config.flags |= flag;
    } else {
        config.flags &= ~flag;
    }
}

void compareFlag(std::string& text, const serial_rs485& kept, std::uint32_t flag,
                 const std::optional<bool>& asked, const char* key) {
    // Appends, for example, "RS485 0 (asked 1)", joined to earlier entries by ", ".
    if (asked && ((kept.flags & flag) != 0) != *asked) {
        text += std::string(text.empty() ? "" : ", ") + key + " " +
                (((kept.flags & flag) != 0) ? "1" : "0") + " (asked " + (*asked ? "1" : "0") + ")";
    }
}

void compareDelay(std::string& text, std::uint32_t kept, const std::optional<std::uint32_t>& asked,
                  const char* key) {
    if (asked && kept != *asked) {
        text += std::string(text.empty() ? "" : ", ") + key + " " + std::to_string(kept) +
                " (asked " + std::to_string(*asked) + ")";
    }
}

}  // namespace

bool Rs485Settings::any() const {
    // An optional counts when it holds a value, so RS485=0 or a delay of 0 still makes this true.
    return enabled || rtsOnSend || rtsAfterSend || delayBeforeSendMs || delayAfterSendMs ||
           rxDuringTx;
}

Rs485Settings readRs485Settings(Registry& registry, int portNumber,
                                std::vector<std::string>& problems) {
    // For port 3 the section ends in COM3.
    const std::string section =
        "HKEY_LOCAL_MACHINE\\Software\\Ports\\COM" + std::to_string(portNumber);
    Rs485Settings s;
    s.enabled = flagValue(registry, section, "RS485", problems);
    s.rtsOnSend = flagValue(registry, section, "RtsOnSend", problems);
    s.rtsAfterSend = flagValue(registry, section, "RtsAfterSend", problems);
    s.delayBeforeSendMs = millisecondsValue(registry, section, "DelayRtsBeforeSend", problems);
    s.delayAfterSendMs = millisecondsValue(registry, section, "DelayRtsAfterSend", problems);
    s.rxDuringTx = flagValue(registry, section, "RxDuringTx", problems);
    return s;
}

serial_rs485 overlayRs485(const serial_rs485& current, const Rs485Settings& settings) {
    serial_rs485 config = current;
    setFlag(config, SER_RS485_ENABLED, settings.enabled);
    setFlag(config, SER_RS485_RTS_ON_SEND, settings.rtsOnSend);
    setFlag(config, SER_RS485_RTS_AFTER_SEND, settings.rtsAfterSend);
    setFlag(config, SER_RS485_RX_DURING_TX, settings.rxDuringTx);
    if (settings.delayBeforeSendMs) {
        config.delay_rts_before_send = *settings.delayBeforeSendMs;
    }
    if (settings.delayAfterSendMs) {
        config.delay_rts_after_send = *settings.delayAfterSendMs;
    }
    return config;
}

std::string describeRs485Differences(const serial_rs485& kept, const Rs485Settings& settings) {
    std::string text;
    compareFlag(text, kept, SER_RS485_ENABLED, settings.enabled, "RS485");
    compareFlag(text, kept, SER_RS485_RTS_ON_SEND, settings.rtsOnSend, "RtsOnSend");
    compareFlag(text, kept, SER_RS485_RTS_AFTER_SEND, settings.rtsAfterSend, "RtsAfterSend");
    compareDelay(text, kept.delay_rts_before_send, settings.delayBeforeSendMs,
                 "DelayRtsBeforeSend");
    compareDelay(text, kept.delay_rts_after_send, settings.delayAfterSendMs, "DelayRtsAfterSend");
    compareFlag(text, kept, SER_RS485_RX_DURING_TX, settings.rxDuringTx, "RxDuringTx");
    return text;
}

int KernelRs485Control::get(int fd, serial_rs485& config) {
    return ::ioctl(fd, TIOCGRS485, &config) == 0 ? 0 : errno;
}

int KernelRs485Control::set(int fd, serial_rs485& config) {
    return ::ioctl(fd, TIOCSRS485, &config) == 0 ? 0 : errno;
}

// An empty result means nothing to report. set takes config by reference, so the comparison sees
// whatever set left in it, measured against what was asked.
std::string applyRs485(Rs485Control& control, int fd, const Rs485Settings& settings) {
    serial_rs485 current{};
    int error = control.get(fd, current);
    // A failed get skips the set and keeps get's error for the message below.
    if (error == 0) {
        serial_rs485 config = overlayRs485(current, settings);
        error = control.set(fd, config);
        if (error == 0) {
            const std::string differences = describeRs485Differences(config, settings);
            return differences.empty() ? std::string()
                                       : "the port changed its RS-485 settings: " + differences;
        }
    }
    // True only when enabled holds false; an empty enabled is not equal to false, so a refusing
    // port still produces the message.
    if (settings.enabled == false) {
        return {};  // a port without RS-485 mode is already as asked
    }
    return "the port refuses RS-485 mode (" + std::string(std::strerror(error)) +
           "); it is used as it is";
}

}  // namespace dravensil
