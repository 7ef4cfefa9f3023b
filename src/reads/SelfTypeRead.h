#pragma once
// The read of a self-defined device type: one Modbus read per used entry, each with its own
// station, area, format and period, into consecutive blocks of the device's data record.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "config/SelfTypeDoc.h"
#include "devtable/DevTable.h"
#include "link/DeviceCall.h"
#include "link/DialogueOutcome.h"
#include "link/PortLink.h"

namespace dravensil {

// Function code and quantity of an entry's read request; nullopt when its area and format
// define none (areas 0 and 1 with a format other than 1 or 2, areas above 6).
struct SelfTypeReadRequest {
    std::uint8_t function;   // 1, 2, 3 or 4
    std::uint16_t quantity;  // coils, inputs or registers asked for
};
std::optional<SelfTypeReadRequest> SelfTypeRequestFor(const SelfTypeEntry& entry);

// The 8-byte request: station, function, address, quantity, CRC in the device's order. The
// address is entryStart, one less with addressBase 1 (0 stays 0).
std::array<std::uint8_t, 8> BuildSelfTypeRequest(const SelfTypeEntry& entry,
                                                 const SelfTypeReadRequest& request,
                                                 std::uint16_t addressBase, std::uint8_t crcOrder);

// Shows a read's text as it grows, entry by entry.
using PromptProgress = std::function<void(std::string_view)>;

// Reads the due entries of the device's type. The device's data record is loaded from table
// first, so that the blocks of entries not read at this visit keep their stored values, and
// the entries read are placed into its record buffer. The text is the status of each entry,
// "[110]", handed to progress (when set) as it grows. Blocks that would reach past the 1024-byte
// data area are not requested.
DialogueOutcome ReadSelfType(PortLink& link, DeviceCall device, DevTable& table,
                             const PromptProgress& progress);

}  // namespace dravensil
