#include "reads/StandardReadFrames.h"

#include "serial/Frame.h"

namespace dravensil {
namespace {

// How an area kind maps to a request and a layout.
enum class Layout {
    PackedBits,   // coils or inputs packed eight to a byte; 8 or 16 per unit by selector
    Packed16,     // 16 coils or inputs per unit, two bytes per unit
    Registers,    // one register per unit, two bytes per unit
    OnePerBit,    // one coil or input per unit, stored one byte each
    BytePerUnit,  // one register asked per unit, one byte per unit expected
    FourPerUnit,  // one register asked per unit, four bytes per unit expected
};

struct KindRow {
    std::int32_t kind;
    std::uint8_t function;
    Layout layout;
};

constexpr KindRow kKinds[] = {
    {0x1, 1, Layout::PackedBits},       {0x2, 2, Layout::PackedBits},
    {0x4, 3, Layout::Registers},        {0x8, 4, Layout::Registers},
    {0x10, 1, Layout::OnePerBit},       {0x20, 2, Layout::OnePerBit},
    {0x40, 3, Layout::Registers},       {0x100, 1, Layout::PackedBits},
    {0x200, 2, Layout::PackedBits},     {0x400, 4, Layout::Registers},
    {0x800, 3, Layout::Registers},      {0x1000, 1, Layout::Packed16},
    {0x2000, 3, Layout::Registers},     {0x4000, 2, Layout::Packed16},
    {0x8000, 4, Layout::Registers},     {0x10000, 1, Layout::Packed16},
    {0x20000, 3, Layout::Registers},    {0x40000, 3, Layout::BytePerUnit},
    {0x800000, 3, Layout::FourPerUnit},
};

const KindRow* findKind(std::int32_t areaKind) {
    for (const KindRow& row : kKinds) {
        if (row.kind == areaKind)
            return &row;
    }
    return nullptr;
}

}  // namespace

bool IsStandardKind(std::int32_t areaKind) {
    return findKind(areaKind) != nullptr;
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
    const KindRow* row = findKind(rec.areaKind);
    if (row == nullptr || BlockSize(rec.unitSelector) == 0)
        return std::nullopt;
    const std::uint32_t sel = rec.unitSelector;
    std::uint64_t unitsPerStep = 1;  // addresses per unit offset
    std::uint64_t quantity = n;
    std::uint32_t expected = 0;
    bool unpack = false;
    switch (row->layout) {
        case Layout::PackedBits:
            if (sel == 3)
                return std::nullopt;
            unitsPerStep = sel == 1 ? 8 : 16;
            quantity = unitsPerStep * n;
            expected = sel == 1 ? n : 2 * n;
            break;
        case Layout::Packed16:
            unitsPerStep = 16;
            quantity = 16ull * n;
            expected = 2 * n;
            break;
        case Layout::Registers:
            expected = 2 * n;
            break;
        case Layout::OnePerBit:
            expected = (n + 7) / 8;
            unpack = true;
            break;
        case Layout::BytePerUnit:
            expected = n;
            break;
        case Layout::FourPerUnit:
            expected = 4 * n;
            break;
    }
    std::int64_t address =
        static_cast<std::int64_t>(rec.startAddress) + static_cast<std::int64_t>(unitsPerStep * k);
    if (rec.addressBase == 1)
        address -= 1;
    if (address < 0)
        address = 0;

    BlockPlan plan{};
    plan.function = row->function;
    plan.address = static_cast<std::uint16_t>(address & 0xFFFF);
    plan.quantity = static_cast<std::uint16_t>(quantity & 0xFFFF);
    plan.expected = expected;
    plan.unpackBits = unpack;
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
