#pragma once
// The address-list read (function 0x64, sub-function 4): up to 100 scattered registers of one
// device fetched with one request naming them one by one.
#include <cstddef>
#include <cstdint>
#include <span>

#include "config/AddonInfo.h"
#include "link/DeviceCall.h"
#include "link/DialogueOutcome.h"
#include "link/PortLink.h"

namespace dravensil {

inline constexpr std::uint8_t kAddressListFunction = 0x64;
inline constexpr std::uint8_t kAddressListSubFunction = 0x04;

// Builds the request for the list in info with the given sequence number into out (at least
// L + 7 bytes); returns its length.
std::size_t BuildAddressListRequest(std::span<std::uint8_t> out, std::uint8_t station,
                                    const AddonInfo& info, std::uint8_t sequence,
                                    std::uint8_t crcOrder);

// Reads the device's list into data; advances the sequence number.
DialogueOutcome ReadAddressList(PortLink& link, DeviceCall device, DataArea data);

}  // namespace dravensil
