/*
 * Maps device numbers to their on-demand nibbles in record 0, and reads or writes one nibble
 * without disturbing the other half of its byte.
 */
#include "poll/OnDemand.h"

namespace dravensil {

std::optional<NibblePlace> OnDemandNibblePlace(std::uint16_t d) {
    if (d < 1000)
        return NibblePlace{static_cast<std::size_t>(1) + d, false};
    if (d < 2000)
        return NibblePlace{static_cast<std::size_t>(1) + d - 1000, true};
    return std::nullopt;
}

std::uint8_t ReadNibble(const RecordBuffer& buffer, NibblePlace place) {
    const std::uint8_t byte = buffer.data[place.byte];
    return static_cast<std::uint8_t>(place.high ? byte >> 4 : byte & 0x0F);
}

void WriteNibble(RecordBuffer& buffer, NibblePlace place, std::uint8_t value) {
    std::uint8_t& byte = buffer.data[place.byte];
    const std::uint8_t nibble = value & 0x0F;
    byte = place.high ? static_cast<std::uint8_t>((byte & 0x0F) | (nibble << 4))
                      : static_cast<std::uint8_t>((byte & 0xF0) | nibble);
}

}  // namespace dravensil
