#pragma once
// The address-list read (function 0x64, sub-function 4): up to 100 scattered registers of one
// device fetched with one request naming them one by one.
#include <cstddef>
#include <cstdint>
#include <span>

#include "config/AddonInfo.h"
#include "link/DialogueOutcome.h"
#include "link/PortContext.h"

namespace dravensil {

inline constexpr std::uint8_t kAddressListFunction = 0x64;
inline constexpr std::uint8_t kAddressListSubFunction = 0x04;

// Builds the request for the list in info with the given sequence number into out (at least
// L + 7 bytes); returns its length.
std::size_t BuildAddressListRequest(std::span<std::uint8_t> out, std::uint8_t station,
                                    const AddonInfo& info, std::uint8_t sequence,
                                    std::uint8_t crcOrder);

// Reads device d's list; advances the sequence number.
DialogueOutcome ReadAddressList(PortContext& ctx, std::uint16_t d);

}  // namespace dravensil
