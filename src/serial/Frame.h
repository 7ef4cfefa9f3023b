#pragma once
// The wire frame: two-byte radio prefix, Modbus RTU frame, CRC-16 in the device's byte order;
// and the size of the reception buffer.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/SerialPort.h"

namespace dravensil {

inline constexpr std::size_t kTransmitBufferSize = 2000;  // prefix + frame of at most 1998 bytes
inline constexpr std::size_t kReceiveBufferSize = 1050;   // a port thread's reception buffer
inline constexpr int kMaxReportedRxBytes = 1030;          // the reply wait reads more as none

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

}  // namespace dravensil
