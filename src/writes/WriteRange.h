#pragma once
// The byte range of a write command: taken from a write request or from the whole area of a
// write-only device, checked against the data area, widened to whole units, and judged against
// the write mask for single-coil writes. Pure functions, no port and no table.
#include <cstdint>
#include <optional>
#include <span>

namespace dravensil {

// The data bytes a write command sends.
struct WriteRange {
    std::uint16_t rangeStart = 0;   // first data byte
    std::uint16_t rangeEnd = 0;     // last data byte, inclusive
    std::uint16_t rangeLength = 0;  // rangeEnd - rangeStart + 1, modulo 65536
};

// The range a write request names; its length wraps like the host's 16-bit arithmetic, so a
// rangeEnd one below rangeStart gives length 0 and a smaller rangeEnd a large length.
WriteRange RequestedRange(std::uint16_t rangeStart, std::uint16_t rangeEnd);

// Bytes per unit of unitSelector 1, 2, 3; nullopt for any other selector.
std::optional<std::uint32_t> UnitBytes(std::uint8_t unitSelector);

// Whole-area length in bytes of a write-only device: count units of UnitBytes. Computed without
// wrapping so that an area larger than 65535 bytes is not mistaken for a small one; nullopt for
// an unknown unitSelector.
std::optional<std::uint32_t> WholeAreaLength(std::uint16_t count, std::uint8_t unitSelector);

// True when every byte the command reads for areaKind lies inside the 1024-byte data area.
// Single-register writes read whole registers, so an odd length also reads the byte
// that follows the range.
bool RangeInsideDataArea(const WriteRange& range, std::int32_t areaKind);

// Widens the range to whole units of 2 bytes (unitSelector 2) or 4 bytes (unitSelector 3);
// other selectors leave it as it is.
void AlignRange(WriteRange& range, std::uint8_t unitSelector);

// The coil areas packed eight coils to a byte.
bool IsPackedCoilArea(std::int32_t areaKind);

// Whether a request on a packed coil area reads the write mask: one or two bytes in mode 1 or 3.
bool NeedsWriteMask(std::int32_t areaKind, std::uint8_t mode, const WriteRange& range);

// Single-coil mode from the mask copy, judged on the bytes the host named: set when none of
// them has the mask 0xFF (all eight coils). The range lies inside the mask.
bool SingleCoilModeFromMask(std::span<const std::uint8_t> mask, const WriteRange& range);

}  // namespace dravensil
