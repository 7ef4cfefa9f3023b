/*
 * Turns a device record's area kind and unit selector into one request plan per block, builds the
 * 8-byte request for it, and checks the reply's header and CRC. PlanBlock looks up the area kind's
 * row, and the row's layout sets the addresses per unit step, the quantity asked for, the byte
 * count the reply must announce, and where its data land. None of it touches a port.
 */
#include "reads/StandardReadFrames.h"

#include "devtable/AreaKinds.h"
#include "serial/Frame.h"

namespace dravensil {

bool IsStandardKind(std::int32_t areaKind) {
    const AreaKind* row = FindAreaKind(areaKind);
    return row != nullptr && row->read == ReadForm::Standard;
}

std::uint32_t BlockSize(std::uint8_t unitSelector) {
    switch (unitSelector) {
        case 1:
            return 250;
        case 2:
            return 125;
        case 3:
            return 60;
        default:
            return 0;
    }
}

std::optional<BlockPlan> PlanBlock(const DevDataStruct& rec, std::uint32_t k, std::uint32_t n) {
    const AreaKind* row = FindAreaKind(rec.areaKind);
    if (row == nullptr || BlockSize(rec.unitSelector) == 0)
        return std::nullopt;
    const std::uint32_t sel = rec.unitSelector;
    std::uint64_t unitsPerStep = 1;  // addresses per unit offset
    std::uint64_t quantity = n;
    std::uint32_t expected = 0;
    bool unpack = false;
    switch (row->layout) {
        case ReadLayout::PackedBits:
            if (sel == 3)
                return std::nullopt;
            // Packed bits count 8 addresses per unit with selector 1 and 16 with selector 2: 250
            // units give quantity 2000 and 250 bytes; 125 units give quantity 2000 and 250 bytes.
            unitsPerStep = sel == 1 ? 8 : 16;
            quantity = unitsPerStep * n;
            expected = sel == 1 ? n : 2 * n;
            break;
        case ReadLayout::Packed16:
            unitsPerStep = 16;
            quantity = 16ull * n;
            expected = 2 * n;
            break;
        case ReadLayout::Registers:
            expected = 2 * n;
            break;
        case ReadLayout::OnePerBit:
            // The reply packs eight bits per byte, so 250 units give 32 bytes, and these are
            // placed as 250 bytes, one per unit.
            expected = (n + 7) / 8;
            unpack = true;
            break;
        case ReadLayout::BytePerUnit:
            expected = n;
            break;
        case ReadLayout::FourPerUnit:
            expected = 4 * n;
            break;
        case ReadLayout::NoLayout:
            return std::nullopt;
    }
    // The address is worked out in 64 bits, so neither the step offset nor the base-1 subtraction
    // can wrap. A start of 0 with base 1 gives -1, which is clamped to 0; only the low 16 bits go
    // into the request.
    std::int64_t address =
        static_cast<std::int64_t>(rec.startAddress) + static_cast<std::int64_t>(unitsPerStep * k);
    if (rec.addressBase == 1)
        address -= 1;
    if (address < 0)
        address = 0;

    BlockPlan plan{};
    plan.function = row->readFunction;
    plan.address = static_cast<std::uint16_t>(address & 0xFFFF);
    plan.quantity = static_cast<std::uint16_t>(quantity & 0xFFFF);
    plan.expected = expected;
    plan.unpackBits = unpack;
    // With selector 1, and with unpacked bits, a unit offset maps to one byte; otherwise it maps
    // to two. Selector 2 with k = 125 fills from byte 250.
    plan.dataOffset = unpack || sel == 1 ? k : 2 * k;
    plan.placed = unpack ? n : expected;
    return plan;
}

std::array<std::uint8_t, kReadRequestSize> BuildReadRequest(std::uint16_t station,
                                                            const BlockPlan& plan,
                                                            std::uint8_t crcOrder) {
    return BuildWordRequest(static_cast<std::uint8_t>(station & 0xFF), plan.function, plan.address,
                            plan.quantity, crcOrder);
}

bool HeaderMatches(const std::uint8_t* header, std::uint16_t station, const BlockPlan& plan) {
    return header[0] == station && header[1] == plan.function && header[2] == plan.expected;
}

bool ReplyCrcMatches(const std::uint8_t* reply, std::uint32_t dataLength, std::uint8_t crcOrder) {
    return CrcMatches(reply, static_cast<std::uint16_t>(dataLength + 3), crcOrder);
}

}  // namespace dravensil
