#pragma once
// Coils and discrete inputs arrive packed eight to a byte; some areas keep one byte per bit.
#include <cstddef>
#include <cstdint>

namespace dravensil {

// Clears n destination bytes, then sets byte i to 1 for every set bit i of packed (byte i / 8,
// bit i % 8, least significant bit first). packed must hold at least (n + 7) / 8 bytes.
void UnpackBits(std::uint8_t* destination, const std::uint8_t* packed, std::size_t n);

}  // namespace dravensil
