#pragma once
// SerialPort on a POSIX terminal device (termios on a file descriptor).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/SerialPort.h"
#include "platform/posix/UniqueFd.h"

namespace dravensil {

// An open terminal node, used by its owning thread only.
//
// Opening: the node is opened read-write, without becoming the controlling terminal and
// non-blocking; it is then locked with flock(LOCK_EX | LOCK_NB) and marked exclusive
// (TIOCEXCL), so that neither a cooperating program (flock) nor an unprivileged one (EBUSY)
// can use it at the same time. The line is put in raw mode (no echo, no line editing, no
// character translation, CLOCAL | CREAD); speed, character format and flow control stay as the
// node had them until applySettings changes them.
//
// Time bounds, so that no call hangs on a silent or stalled line:
// - read of n bytes: at most max(100 ms, n character times + 50 ms);
// - write of n bytes, including the wait until the output queue has drained: at most
//   n character times + 1000 ms (flow control may hold the line).
// A character time is (1 start bit + data bits + parity bit + stop bits) / baud rate.
//
// Stop bits: termios knows one or two. One and a half is set as two: a UART sends 1.5 stop bits
// for 5-bit characters when asked for two, and for longer characters two stop bits are read
// correctly by a receiver expecting one or one and a half. Read back, two stop bits with 5-bit
// characters show as one and a half.
class PosixSerialPort final : public SerialPort {
public:
    // Opens node; nullptr with errorCode set: 2 when the node does not exist, 5 when another
    // program holds it, else the errno of the failing call (e.g. 25 for a node that is no
    // terminal).
    static std::unique_ptr<PosixSerialPort> open(const std::string& node, int& errorCode);
    ~PosixSerialPort() override;
    PosixSerialPort(const PosixSerialPort&) = delete;
    PosixSerialPort& operator=(const PosixSerialPort&) = delete;

    // Every field filled from the node; all empty when the node cannot be read.
    LineSettings readSettings() override;
    bool applySettings(const LineSettings& settings) override;
    bool setDtr(bool raised) override;
    bool setRts(bool raised) override;
    bool purge() override;
    int bytesWaiting() override;
    int read(std::uint8_t* buffer, std::size_t n) override;
    int write(const std::uint8_t* data, std::size_t n) override;

    // The open node, for the ioctls of other platform parts (RS-485 mode).
    int descriptor() const { return fd_.get(); }

    // The bound of a read or write of n bytes at the current line settings, in milliseconds.
    std::uint64_t readBoundMs(std::size_t n) const;
    std::uint64_t writeBoundMs(std::size_t n) const;

private:
    explicit PosixSerialPort(UniqueFd fd);
    bool setModemLine(int line, bool raised);
    void updateCharacterTime();

    UniqueFd fd_;
    std::uint64_t characterTimeUs_ = 0;  // duration of one character on the line
};

}  // namespace dravensil
