#include "devtable/Leadership.h"

namespace dravensil {

LeadershipKey LeadershipKeyOf(std::string_view driverName) {
    std::uint32_t hash = 0x811C9DC5u;
    for (const char c : driverName) {
        hash ^= static_cast<std::uint8_t>(c);
        hash *= 0x01000193u;
    }
    return LeadershipKey{static_cast<std::int32_t>(0x4B445442u), static_cast<std::int32_t>(hash)};
}

}  // namespace dravensil
