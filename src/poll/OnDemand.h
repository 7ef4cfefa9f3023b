#pragma once
// The on-demand nibbles of record 0: one nibble per device below 2000 that the host sets to ask
// for reads of that device.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "devtable/RecordBuffer.h"

namespace dravensil {

// Where device d's nibble lies in record 0: the low nibble of byte 1 + d below device 1000, the
// high nibble of byte 1 + d - 1000 from 1000 to 1999; none from 2000 on.
struct NibblePlace {
    std::size_t byte;  // data-area byte holding the nibble
    bool high;         // the high nibble of that byte
};
std::optional<NibblePlace> OnDemandNibblePlace(std::uint16_t d);

std::uint8_t ReadNibble(const RecordBuffer& buffer, NibblePlace place);
// Writes the low four bits of value into the nibble, keeping the other half of the byte.
void WriteNibble(RecordBuffer& buffer, NibblePlace place, std::uint8_t value);

}  // namespace dravensil
