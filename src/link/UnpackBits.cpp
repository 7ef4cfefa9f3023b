/*
 * Turns packed bits into one byte per bit, each 0 or 1.
 */
#include "link/UnpackBits.h"

#include <cstring>

namespace dravensil {

void UnpackBits(std::uint8_t* destination, const std::uint8_t* packed, std::size_t n) {
    std::memset(destination, 0, n);
    for (std::size_t i = 0; i < n; ++i) {
        // Bit 10 is bit 2 of packed[1].
        if (packed[i / 8] & (1u << (i % 8)))
            destination[i] = 1;
    }
}

}  // namespace dravensil
