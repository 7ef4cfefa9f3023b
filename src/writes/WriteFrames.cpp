/*
 * Builds the request frames of write commands. BlockFieldsFor looks up the area kind's table row,
 * picks function 15 or 16, and turns a byte offset and byte count into coil or register units.
 * RequestAddress applies the device's address base. BuildBlockRequest and BuildSinglePointRequest
 * lay out the station's low byte, the function, big-endian address and quantity or value, and the
 * data, then have PutCrc16 fill the last two bytes in the device's crcOrder. CoilValueFor picks
 * the two value bytes of a single-coil write.
 */
#include "writes/WriteFrames.h"

#include <algorithm>

#include "devtable/AreaKinds.h"
#include "serial/Frame.h"

namespace dravensil {

namespace {

std::uint8_t HighByte(std::uint16_t value) {
    return static_cast<std::uint8_t>(value >> 8);
}
std::uint8_t LowByte(std::uint16_t value) {
    return static_cast<std::uint8_t>(value & 0xFF);
}

}  // namespace

// An area kind missing from the table is not a block area.
bool IsBlockWriteArea(std::int32_t areaKind) {
    const AreaKind* row = FindAreaKind(areaKind);
    return row != nullptr && row->write == WriteForm::Block;
}

std::uint16_t RequestAddress(std::uint32_t startAddress, std::uint32_t offset,
                             std::uint16_t addressBase) {
    // The sum is taken in 64 bits before the base and clamp are applied. For example, startAddress
    // 0x10005, offset 3 and base 1 give 5 + 3 - 1 = 7.
    std::int64_t address = std::int64_t{startAddress & 0xFFFF} + offset;
    if (addressBase == 1)
        address -= 1;
    // Start 0, offset 0 and base 1 would give -1, so the result is clamped to 0. A sum above 65535
    // wraps on the cast: 65535 + 2 gives 1.
    return static_cast<std::uint16_t>(std::max<std::int64_t>(address, 0));
}

std::optional<BlockFields> BlockFieldsFor(const DevDataStruct& record, std::uint32_t o,
                                          std::uint32_t n) {
    // Function 16 stays for every register unit; only CoilByte switches to 15.
    std::uint8_t function = kWriteRegistersFunction;
    std::uint32_t offset = 0;
    std::uint32_t quantity = 0;
    const AreaKind* row = FindAreaKind(record.areaKind);
    if (row == nullptr || row->write != WriteForm::Block)
        return std::nullopt;
    // Examples: CoilByte with o=2, n=3 gives offset 16 and quantity 24 coils. Register2 with o=6,
    // n=4 gives 3 and 2. Register4 with o=8, n=8 gives 2 and 2. Division truncates, so an
    // unaligned o or n is rounded down.
    switch (row->blockUnit) {
        case BlockUnit::CoilByte:
            function = kWriteCoilsFunction;
            offset = 8 * o;
            quantity = 8 * n;
            break;
        case BlockUnit::Register2:
            offset = o / 2;
            quantity = n / 2;
            break;
        case BlockUnit::Register1:
            offset = o;
            quantity = n;
            break;
        case BlockUnit::Register4:
            offset = o / 4;
            quantity = n / 4;
            break;
        case BlockUnit::NoBlock:
            return std::nullopt;
    }
    return BlockFields{function, RequestAddress(record.startAddress, offset, record.addressBase),
                       static_cast<std::uint16_t>(quantity)};
}

std::size_t BuildBlockRequest(std::span<std::uint8_t> out, std::uint16_t station,
                              const BlockFields& fields, std::span<const std::uint8_t> data,
                              std::uint8_t crcOrder) {
    // There are 7 header bytes, 2 CRC bytes and the data, so 200 data bytes give a 209-byte frame.
    const std::size_t length = data.size() + kBlockFrameOverhead;
    if (data.size() > kMaxBlockChunk || out.size() < length)
        return 0;
    // Only the station's low byte goes into the frame.
    out[0] = LowByte(station);
    out[1] = fields.function;
    out[2] = HighByte(fields.address);
    out[3] = LowByte(fields.address);
    out[4] = HighByte(fields.quantity);
    out[5] = LowByte(fields.quantity);
    // The byte count fits one byte because data is at most 200 bytes here.
    out[6] = static_cast<std::uint8_t>(data.size());
    std::copy(data.begin(), data.end(), out.begin() + 7);
    // The CRC covers everything but the last two bytes, which it fills.
    PutCrc16(out.data(), static_cast<std::uint16_t>(length - 2), crcOrder);
    return length;
}

PointValue CoilValueFor(bool on, std::uint8_t crcOrder) {
    if (!on)
        return {0x00, 0x00};
    // Devices with the station in the 1000s expect the on value byte-swapped; every other
    // device, those with swapped CRC bytes included, gets the Modbus value.
    if (crcOrder == 1)
        return {0x00, 0xFF};
    return {0xFF, 0x00};
}

std::size_t BuildSinglePointRequest(std::span<std::uint8_t> out, std::uint16_t station,
                                    std::uint8_t function, std::uint16_t address, PointValue value,
                                    std::uint8_t crcOrder) {
    // The frame is station, function, address high and low, two value bytes and two CRC bytes.
    if (out.size() < kSinglePointFrameSize)
        return 0;
    out[0] = LowByte(station);
    out[1] = function;
    out[2] = HighByte(address);
    out[3] = LowByte(address);
    out[4] = value.first;
    out[5] = value.second;
    // The CRC covers the first 6 bytes and fills bytes 6 and 7.
    PutCrc16(out.data(), kSinglePointFrameSize - 2, crcOrder);
    return kSinglePointFrameSize;
}

}  // namespace dravensil
