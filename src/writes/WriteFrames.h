#pragma once
// Request frames of the write commands: block writes (functions 15 and 16) and single-point
// writes (functions 5 and 6), with the CRC placed for the device's crcOrder. Pure functions.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "devtable/DevDataStruct.h"

namespace dravensil {

inline constexpr std::uint8_t kWriteCoilFunction = 5;
inline constexpr std::uint8_t kWriteRegisterFunction = 6;
inline constexpr std::uint8_t kWriteCoilsFunction = 15;
inline constexpr std::uint8_t kWriteRegistersFunction = 16;

inline constexpr std::size_t kMaxBlockChunk = 200;     // data bytes of one block request
inline constexpr std::size_t kBlockFrameOverhead = 9;  // header, byte count and CRC
inline constexpr std::size_t kSinglePointFrameSize = 8;

// Address and quantity fields of one block request.
struct BlockFields {
    std::uint8_t function = 0;   // 15 (coils) or 16 (registers)
    std::uint16_t address = 0;   // request address after the base adjustment
    std::uint16_t quantity = 0;  // coils or registers
};

// The area kinds written by block requests.
bool IsBlockWriteArea(std::int32_t areaKind);

// Request address of a point at offset units from the area start: the low 16 bits of
// startAddress plus offset, one less with addressBase 1, never below 0, cut to 16 bits.
std::uint16_t RequestAddress(std::uint32_t startAddress, std::uint32_t offset,
                             std::uint16_t addressBase);

// Fields of the block request for n data bytes from data-area offset o; nullopt for an area
// kind that is not written by block requests.
std::optional<BlockFields> BlockFieldsFor(const DevDataStruct& record, std::uint32_t o,
                                          std::uint32_t n);

// Builds a block request into out: station low byte, fields, byte count, data, CRC. Returns the
// frame length, or 0 (nothing built) when data holds more than 200 bytes or out is too small.
std::size_t BuildBlockRequest(std::span<std::uint8_t> out, std::uint16_t station,
                              const BlockFields& fields, std::span<const std::uint8_t> data,
                              std::uint8_t crcOrder);

// Value bytes of a single-point request: a coil state or a register's two data bytes.
struct PointValue {
    std::uint8_t first;   // frame byte 4
    std::uint8_t second;  // frame byte 5
};

// Coil value by crcOrder: on is FF 00 (Modbus) for crcOrder 0 and 2, 00 FF for crcOrder 1;
// off is 00 00 for every order.
PointValue CoilValueFor(bool on, std::uint8_t crcOrder);

// Builds an 8-byte single-point request (function 5 or 6) into out. Returns 8, or 0 when out is
// too small.
std::size_t BuildSinglePointRequest(std::span<std::uint8_t> out, std::uint16_t station,
                                    std::uint8_t function, std::uint16_t address, PointValue value,
                                    std::uint8_t crcOrder);

}  // namespace dravensil
