// The add-on entry parsers (address list, hex request, keyword) on any entry text, for each of
// the four add-on kinds and both address bases.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "FuzzInput.h"
#include "config/AddonInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace dravensil;
    constexpr std::int32_t kKinds[] = {kAreaAddressList, kAreaRawFrameCrc, kAreaRawFrame,
                                       kAreaKeyword};
    fuzz::FuzzInput in(data, size);
    const std::int32_t kind = kKinds[in.u8() % std::size(kKinds)];
    const auto addressBase = static_cast<std::uint16_t>(in.u8() % 2);
    // The driver reads at most kAddonValueMax characters of an entry.
    const auto rest = in.bytes(kAddonValueMax);
    ParseAddonEntry(kind, {reinterpret_cast<const char*>(rest.data()), rest.size()}, addressBase);
    return 0;
}
