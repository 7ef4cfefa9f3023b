#pragma once
// A serial port as the transactions use it. The engine never sees a file descriptor: the
// POSIX realisation on termios lives behind these interfaces, and tests script a fake.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/PortNotice.h"
#include "platform/Registry.h"

namespace dravensil {

enum class Parity { None, Odd, Even, Mark, Space };
enum class StopBits { One, OneAndHalf, Two };
enum class FlowControl {
    None,     // no hardware or software flow control
    XonXoff,  // XON 0x11 / XOFF 0x13 both ways
    CtsRts,   // CTS output flow, RTS control enabled
};

// Line settings applied by read-modify-write: a field left empty keeps what the port has.
struct LineSettings {
    std::optional<std::uint32_t> baudRate;  // any rate, including non-standard ones
    std::optional<std::uint8_t> dataBits;   // 5..8
    std::optional<StopBits> stopBits;
    std::optional<Parity> parity;
    std::optional<bool> parityCheck;  // check parity of received characters
    std::optional<FlowControl> flow;
};

// An open port, used by its owning thread only.
//
// Failures: no call throws. Every call reports a failure of the port (its node vanished, its
// device server went away, the system refused the call) through its return value: a count call
// (bytesWaiting, read, write) returns a negative value, a yes/no call returns false, and
// readSettings returns settings with no field filled.
class SerialPort {
public:
    virtual ~SerialPort() = default;
    // The settings the port has now (every field filled; none on a failure).
    virtual LineSettings readSettings() = 0;
    // Applies the fields that are set; false when the port refused some of them.
    virtual bool applySettings(const LineSettings& settings) = 0;
    // Raise (true) or lower (false) DTR and RTS; false when the device refuses (a
    // pseudo-terminal does), which callers tolerate.
    virtual bool setDtr(bool raised) = 0;
    virtual bool setRts(bool raised) = 0;
    // Discards both the transmit and the receive queue; false on a failure.
    virtual bool purge() = 0;
    // Bytes waiting in the receive queue; -1 when the port has failed (e.g. the node vanished).
    virtual int bytesWaiting() = 0;
    // Reads up to n bytes, waiting for missing ones at most a bounded time; returns the count
    // read (less than n when they never came), or -1 on a port failure.
    virtual int read(std::uint8_t* buffer, std::size_t n) = 0;
    // Writes n bytes; returns the count the port accepted, or -1 on a port failure.
    virtual int write(const std::uint8_t* data, std::size_t n) = 0;
};

// Opens ports by their Windows-style path ("\\.\COM3"). Like the port, it never throws.
class SerialOpener {
public:
    virtual ~SerialOpener() = default;
    // The open port, or nullptr with errorCode set in the Windows sense the messages expect:
    // 2 = no such port, 5 = held by another program, else the system's error number.
    virtual std::unique_ptr<SerialPort> open(const std::string& portPath, int& errorCode) = 0;
};

// The operating system's serial opener (PosixSerialOpener on POSIX systems, Win32SerialOpener on
// Windows): port names looked up in registry, a port that works but not as configured told
// through notice.
std::unique_ptr<SerialOpener> makeSystemSerialOpener(Registry& registry, PortNotice notice);

}  // namespace dravensil
