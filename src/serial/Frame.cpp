#include "serial/Frame.h"

#include <array>
#include <cstring>

#include "platform/TextCodec.h"

namespace dravensil {

namespace {

// Polynomial of the Modbus CRC-16 in its reflected form.
constexpr std::uint16_t kCrcPolynomial = 0xA001;

// The CRC register after shifting one byte value i through a zero register, bit by bit.
constexpr std::uint16_t crcOfByte(std::uint8_t i) {
    std::uint16_t crc = i;
    for (int bit = 0; bit < 8; ++bit) {
        crc = (crc & 1U) != 0 ? static_cast<std::uint16_t>((crc >> 1) ^ kCrcPolynomial)
                              : static_cast<std::uint16_t>(crc >> 1);
    }
    return crc;
}

// The byte-wise update splits the 16-bit register into the byte that goes first on the wire
// (the register's low half) and the one that goes second (its high half). For the index
// i = first ^ data: first' = second ^ firstTable[i], second' = secondTable[i].
struct CrcTables {
    std::array<std::uint8_t, 256> first{};   // low half of the per-byte remainder
    std::array<std::uint8_t, 256> second{};  // high half of the per-byte remainder
};

constexpr CrcTables makeCrcTables() {
    CrcTables tables;
    for (std::size_t i = 0; i < 256; ++i) {
        const std::uint16_t crc = crcOfByte(static_cast<std::uint8_t>(i));
        tables.first[i] = static_cast<std::uint8_t>(crc & 0xFFU);
        tables.second[i] = static_cast<std::uint8_t>(crc >> 8);
    }
    return tables;
}

constexpr CrcTables kCrcTables = makeCrcTables();

// Known entries of the published tables, so a slip in the generator fails the build.
static_assert(kCrcTables.first[0x01] == 0xC1 && kCrcTables.second[0x01] == 0xC0);
static_assert(kCrcTables.first[0x02] == 0x81 && kCrcTables.second[0x02] == 0xC1);
static_assert(kCrcTables.first[0xFF] == 0x40 && kCrcTables.second[0xFF] == 0x40);

}  // namespace

RadioPrefix radioPrefix(std::string_view radioAddress) {
    const std::size_t comma = radioAddress.find(',');
    if (comma != std::string_view::npos && comma >= 1) {
        return {static_cast<std::uint8_t>(textToInt(radioAddress.substr(0, comma))), 0xAA};
    }
    return {static_cast<std::uint8_t>(textToInt(radioAddress)), 0x00};
}

bool SendFrame(std::string_view radioAddress, SerialPort& port, const std::uint8_t* frame,
               std::size_t length, std::size_t& written) {
    written = 0;
    std::array<std::uint8_t, kTransmitBufferSize> buffer{};
    if (length > buffer.size() - 2 || (frame == nullptr && length > 0)) {
        return false;
    }
    const RadioPrefix prefix = radioPrefix(radioAddress);
    buffer[0] = prefix.address;
    buffer[1] = prefix.marker;
    if (length > 0) {
        std::memcpy(buffer.data() + 2, frame, length);
    }
    const int accepted = port.write(buffer.data(), length + 2);
    if (accepted < 0) {
        return false;
    }
    written = static_cast<std::size_t>(accepted);
    return true;
}

std::uint16_t Crc16(const std::uint8_t* bytes, std::uint16_t length, std::uint8_t order) {
    std::uint8_t first = 0xFF;
    std::uint8_t second = 0xFF;
    for (std::uint16_t k = 0; k < length; ++k) {
        const std::uint8_t i = static_cast<std::uint8_t>(first ^ bytes[k]);
        first = static_cast<std::uint8_t>(second ^ kCrcTables.first[i]);
        second = kCrcTables.second[i];
    }
    if (order == 2) {
        return static_cast<std::uint16_t>(second << 8 | first);
    }
    return static_cast<std::uint16_t>(first << 8 | second);
}

void PutCrc16(std::uint8_t* frame, std::uint16_t length, std::uint8_t order) {
    const std::uint16_t crc = Crc16(frame, length, order);
    frame[length] = static_cast<std::uint8_t>(crc >> 8);
    frame[length + 1] = static_cast<std::uint8_t>(crc & 0xFF);
}

bool CrcMatches(const std::uint8_t* frame, std::uint16_t length, std::uint8_t order) {
    return Crc16(frame, length, order) == (frame[length] << 8 | frame[length + 1]);
}

std::array<std::uint8_t, 8> BuildWordRequest(std::uint8_t station, std::uint8_t function,
                                             std::uint16_t first, std::uint16_t second,
                                             std::uint8_t order) {
    std::array<std::uint8_t, 8> frame{station,
                                      function,
                                      static_cast<std::uint8_t>(first >> 8),
                                      static_cast<std::uint8_t>(first & 0xFF),
                                      static_cast<std::uint8_t>(second >> 8),
                                      static_cast<std::uint8_t>(second & 0xFF)};
    PutCrc16(frame.data(), 6, order);
    return frame;
}

}  // namespace dravensil
