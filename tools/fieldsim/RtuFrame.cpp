/*
 * Helpers for Modbus RTU frames. They compute the CRC-16 (reflected polynomial 0xA001, starting
 * from 0xFFFF) and append or check it low byte first, or swapped. They also give the expected
 * length of a standard request and build exception replies and hex text for logs.
 */
#include "RtuFrame.h"

#include <cstdio>

namespace fieldsim {

std::uint16_t crc16(std::span<const std::uint8_t> bytes) {
    std::uint16_t crc = 0xFFFF;
    for (std::uint8_t b : bytes) {
        crc = static_cast<std::uint16_t>(crc ^ b);
        for (int bit = 0; bit < 8; ++bit) {
            const bool lsb = (crc & 1U) != 0;
            crc = static_cast<std::uint16_t>(crc >> 1);
            if (lsb) {
                crc = static_cast<std::uint16_t>(crc ^ 0xA001U);
            }
        }
    }
    return crc;
}

void appendCrc(Bytes& frame) {
    const std::uint16_t crc = crc16(frame);
    // Low byte first: a CRC of 0x1234 appends 34 then 12.
    frame.push_back(static_cast<std::uint8_t>(crc & 0xFFU));
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
}

bool crcMatches(std::span<const std::uint8_t> frame, bool swapped) {
    // A frame needs at least one byte besides the two CRC bytes.
    if (frame.size() < 3) {
        return false;
    }
    const std::uint16_t crc = crc16(frame.first(frame.size() - 2));
    const std::uint8_t low = static_cast<std::uint8_t>(crc & 0xFFU);
    const std::uint8_t high = static_cast<std::uint8_t>(crc >> 8);
    const std::uint8_t first = frame[frame.size() - 2];
    const std::uint8_t second = frame[frame.size() - 1];
    return swapped ? (first == high && second == low) : (first == low && second == high);
}

void swapCrcBytes(Bytes& frame) {
    if (frame.size() >= 2) {
        std::swap(frame[frame.size() - 2], frame[frame.size() - 1]);
    }
}

std::size_t standardRequestLength(std::span<const std::uint8_t> frame) {
    if (frame.size() < 2) {
        return 0;
    }
    const std::uint8_t function = frame[1];
    if (function >= 1 && function <= 6) {
        return 8;  // station, function, address, quantity or value, CRC
    }
    if (function == 15 || function == 16) {
        if (frame.size() < 7) {
            return 0;
        }
        // Byte 6 is the data byte count, so function 16 with 4 data bytes is 9 + 4 = 13 bytes.
        return 9 + std::size_t{frame[6]};  // header of 7 bytes, data, CRC
    }
    // 0 means the length cannot be told yet or the function is none of these.
    return 0;
}

Bytes exceptionReply(std::uint8_t station, std::uint8_t function, std::uint8_t code) {
    // An exception reply sets the top bit of the function, so 3 becomes 0x83.
    Bytes reply{station, static_cast<std::uint8_t>(function | 0x80U), code};
    appendCrc(reply);
    return reply;
}

std::string toHex(std::span<const std::uint8_t> bytes) {
    std::string text;
    text.reserve(bytes.size() * 3);
    // Holds a space, two hex digits and the terminator.
    char cell[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(cell, sizeof cell, "%s%02X", i == 0 ? "" : " ", bytes[i]);
        text += cell;
    }
    return text;
}

}  // namespace fieldsim
