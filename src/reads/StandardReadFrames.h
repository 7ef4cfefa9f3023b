#pragma once
// The pure parts of the standard read: the block plan of each area kind, the request frame and
// the unpacking of coils to one byte each. No port is needed to use or test them.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "devtable/DevDataStruct.h"

namespace dravensil {

inline constexpr std::size_t kReadRequestSize = 8;

// Whether areaKind is one of the nineteen kinds the standard read serves.
bool IsStandardKind(std::int32_t areaKind);

// Units per request by unitSelector (1: 250, 2: 125, 3: 60); 0 for any other selector.
std::uint32_t BlockSize(std::uint8_t unitSelector);

// One block of an area: what to ask for and where the reply's data go.
struct BlockPlan {
    std::uint8_t function;     // Modbus function code 1..4
    std::uint16_t address;     // request address after the address-base adjustment
    std::uint16_t quantity;    // request quantity (low 16 bits)
    std::uint32_t expected;    // byte count the reply must announce
    std::uint32_t dataOffset;  // first data-area byte the block fills
    std::uint32_t placed;      // data-area bytes the block fills
    bool unpackBits;           // one byte per coil or input instead of the bytes as received
};

// The block of n units at unit offset k of device rec's area; nullopt when the area kind or the
// unit selector defines no request (a kind outside the standard table, selector 3 with packed
// bit kinds 0x1, 0x2, 0x100, 0x200, or a selector other than 1, 2, 3).
std::optional<BlockPlan> PlanBlock(const DevDataStruct& rec, std::uint32_t k, std::uint32_t n);

// The 8-byte request: station (low 8 bits), function, address, quantity, CRC in crcOrder.
std::array<std::uint8_t, kReadRequestSize> BuildReadRequest(std::uint16_t station,
                                                            const BlockPlan& plan,
                                                            std::uint8_t crcOrder);

// Whether a 3-byte reply header names the station (as a whole), the function and the byte count.
bool HeaderMatches(const std::uint8_t* header, std::uint16_t station, const BlockPlan& plan);

// Whether the CRC of a reply of header and data (dataLength bytes after the header) matches
// the two bytes that follow.
bool ReplyCrcMatches(const std::uint8_t* reply, std::uint32_t dataLength, std::uint8_t crcOrder);

}  // namespace dravensil
