// The host link's packet decoders on any packet: a request that decodes is encoded again to the
// same bytes; a reply likewise; a title survives its socket-name encoding.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "platform/HostLinkWire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace dravensil::hostwire;
    const std::span<const std::uint8_t> packet(data, size);
    if (const auto request = decodeRequest(packet)) {
        const auto encoded = encodeRequest(static_cast<RequestType>(request->type), request->dwData,
                                           request->payload);
        if (!encoded || !std::equal(encoded->begin(), encoded->end(), packet.begin(), packet.end()))
            std::abort();
    }
    if (const auto reply = decodeReply(packet)) {
        const auto encoded = encodeReply(*reply);
        if (!std::equal(encoded.begin(), encoded.end(), packet.begin(), packet.end()))
            std::abort();
    }
    const std::string_view title(reinterpret_cast<const char*>(data), size);
    if (decodeTitle(encodeTitle(title)) != title)
        std::abort();
    return 0;
}
