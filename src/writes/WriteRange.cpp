/*
 * Computes the byte range of a write command without touching a port or table. RequestedRange
 * takes the host's start and end. WholeAreaLength sizes a write-only device's area from UnitBytes.
 * RangeInsideDataArea bounds the range against the data area, and AlignRange widens it to whole 2-
 * or 4-byte units. On packed coil areas, NeedsWriteMask tells whether the mask is loaded, and
 * SingleCoilModeFromMask reads it for the named bytes.
 */
#include "writes/WriteRange.h"

#include "devtable/AreaKinds.h"
#include "devtable/RecordBuffer.h"

namespace dravensil {

WriteRange RequestedRange(std::uint16_t rangeStart, std::uint16_t rangeEnd) {
    // Start 10 with end 9 gives length 0. Start 10 with end 5 gives 5 - 10 + 1 = -4, which wraps
    // to 65532.
    return {rangeStart, rangeEnd, static_cast<std::uint16_t>(rangeEnd - rangeStart + 1)};
}

std::optional<std::uint32_t> UnitBytes(std::uint8_t unitSelector) {
    switch (unitSelector) {
        case 1:
            return 1;
        case 2:
            return 2;
        case 3:
            return 4;
        default:
            return std::nullopt;
    }
}

std::optional<std::uint32_t> WholeAreaLength(std::uint16_t count, std::uint8_t unitSelector) {
    const auto unit = UnitBytes(unitSelector);
    if (!unit)
        return std::nullopt;
    // Count 40000 with selector 3 gives 160000 bytes, which would wrap in 16 bits.
    return std::uint32_t{count} * *unit;
}

bool RangeInsideDataArea(const WriteRange& range, std::int32_t areaKind) {
    std::uint32_t length = range.rangeLength;
    const AreaKind* row = FindAreaKind(areaKind);
    // Odd lengths round up for single-register writes. Start 1020 with length 3 checks 4 bytes and
    // ends at 1024, which fits. Start 1021 with length 3 would need 1025 and fails.
    if (row != nullptr && row->write == WriteForm::SingleRegisters)
        length += length % 2;
    return std::uint32_t{range.rangeStart} + length <= kDataAreaSize;
}

void AlignRange(WriteRange& range, std::uint8_t unitSelector) {
    if (unitSelector != 2 && unitSelector != 3)
        return;
    const std::uint16_t unit = unitSelector == 2 ? 2 : 4;
    // Example with selector 3, start 5 and length 6: lead 1 gives start 4 and length 7. Tail 3
    // then pads the length to 8, so the end is 11.
    const std::uint16_t lead = static_cast<std::uint16_t>(range.rangeStart % unit);
    range.rangeStart = static_cast<std::uint16_t>(range.rangeStart - lead);
    range.rangeLength = static_cast<std::uint16_t>(range.rangeLength + lead);
    const std::uint16_t tail = static_cast<std::uint16_t>(range.rangeLength % unit);
    if (tail != 0)
        range.rangeLength = static_cast<std::uint16_t>(range.rangeLength + unit - tail);
    // The end is recomputed from the widened start and length, so all three fields stay
    // consistent.
    range.rangeEnd = static_cast<std::uint16_t>(range.rangeStart + range.rangeLength - 1);
}

bool IsPackedCoilArea(std::int32_t areaKind) {
    const AreaKind* row = FindAreaKind(areaKind);
    return row != nullptr && row->coils == CoilStore::PackedCoils;
}

bool NeedsWriteMask(std::int32_t areaKind, std::uint8_t mode, const WriteRange& range) {
    return IsPackedCoilArea(areaKind) && range.rangeLength <= 2 && (mode == 1 || mode == 3);
}

bool SingleCoilModeFromMask(std::span<const std::uint8_t> mask, const WriteRange& range) {
    // A 2-byte range needs neither byte to be 0xFF. Lengths other than 1 or 2 never give
    // single-coil mode. Indexes are not checked, so the range must lie inside mask.
    if (range.rangeLength == 2)
        return mask[range.rangeStart] != 0xFF && mask[range.rangeStart + 1u] != 0xFF;
    return range.rangeLength == 1 && mask[range.rangeStart] != 0xFF;
}

}  // namespace dravensil
