#pragma once
// Modbus RTU framing as the simulated slaves see it: CRC-16, the length of standard requests,
// exception replies and hex text for the control socket.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace fieldsim {

using Bytes = std::vector<std::uint8_t>;

// CRC-16 of the Modbus serial line (polynomial 0xA001, initial 0xFFFF); the low byte goes first
// on the wire.
std::uint16_t crc16(std::span<const std::uint8_t> bytes);

// Appends the CRC of the frame in the Modbus byte order (low byte first).
void appendCrc(Bytes& frame);

// Whether the last two bytes are the CRC of the bytes before them; swapped: high byte first.
bool crcMatches(std::span<const std::uint8_t> frame, bool swapped);

// Exchanges the two CRC bytes at the end of a frame of at least two bytes.
void swapCrcBytes(Bytes& frame);

// Length of a request of functions 1-6, 15 and 16 from its first bytes (station on); 0 when the
// function is another one or the bytes seen so far do not tell the length yet.
std::size_t standardRequestLength(std::span<const std::uint8_t> frame);

// The exception reply to a request: station, function code + 0x80, exception code, CRC.
Bytes exceptionReply(std::uint8_t station, std::uint8_t function, std::uint8_t code);

// "01 03 00 00" for the control socket and messages.
std::string toHex(std::span<const std::uint8_t> bytes);

}  // namespace fieldsim
