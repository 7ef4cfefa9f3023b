#pragma once
// The wire frame: two-byte radio prefix, Modbus RTU frame, CRC-16 in the device's byte order;
// and polled reception in 5 ms steps.
#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "platform/Clock.h"
#include "platform/SerialPort.h"

namespace dravensil {

inline constexpr std::size_t kTransmitBufferSize = 2000;  // prefix + frame of at most 1998 bytes
inline constexpr std::size_t kReceiveBufferSize = 1050;   // a port thread's reception buffer
inline constexpr int kMaxReportedRxBytes = 1030;          // larger queues are reported as 0

// The two prefix bytes for a radioAddress text: the number before the first comma (low 8 bits)
// and 0xAA when a comma stands at position 1 or later, else the number of the whole text and 0.
struct RadioPrefix {
    std::uint8_t address;
    std::uint8_t marker;
};
RadioPrefix radioPrefix(std::string_view radioAddress);

// Writes prefix and frame in one write of length + 2 bytes. Returns whether the write succeeded;
// written is the count the port accepted, prefix included. A frame longer than 1998 bytes is
// refused (nothing written).
bool SendFrame(std::string_view radioAddress, SerialPort& port, const std::uint8_t* frame,
               std::size_t length, std::size_t& written);

// CRC-16 (Modbus): high half = byte sent first, low half = byte sent second. order 2 swaps the
// bytes on the wire; any other order is the Modbus order (low byte first).
std::uint16_t Crc16(const std::uint8_t* bytes, std::uint16_t length, std::uint8_t order);

// Puts the CRC of the first length bytes of frame into the two bytes behind them.
void PutCrc16(std::uint8_t* frame, std::uint16_t length, std::uint8_t order);
// Whether the two bytes behind the first length bytes of frame are their CRC.
bool CrcMatches(const std::uint8_t* frame, std::uint16_t length, std::uint8_t order);

// The 8-byte request most dialogues use: station, function, two 16-bit words high byte first
// (address and quantity, or address and value), CRC.
std::array<std::uint8_t, 8> BuildWordRequest(std::uint8_t station, std::uint8_t function,
                                             std::uint16_t first, std::uint16_t second,
                                             std::uint8_t order);

// A port that answered -1 has failed (its node vanished, its device server went away). The
// dialogues meet such a port through the calls below, which raise this fault, and catch it
// around their send and receive phases together with any other fault of the serial layer: a
// failed port ends every dialogue the way an exception in that phase does.
class PortFailure : public std::runtime_error {
public:
    PortFailure() : std::runtime_error("the serial port has failed") {}
};

// Bytes waiting in the receive queue; PortFailure when the port has failed.
int BytesWaiting(SerialPort& port);
// Reads up to n bytes and returns the count read; PortFailure when the port has failed.
int ReadBytes(SerialPort& port, std::uint8_t* buffer, std::size_t n);

// Polls the receive queue every 5 ms until at least wanted bytes wait; the limit counts 10 per
// step. Returns the bytes waiting when it stopped, 0 when more than 1030 wait, and 0 at once
// for a limit of 0. PortFailure when the port has failed.
int WaitForRxBytes(SerialPort& port, Clock& clock, int wanted, std::uint16_t limit);

}  // namespace dravensil
