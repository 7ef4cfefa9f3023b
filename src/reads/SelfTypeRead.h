#pragma once
// The read of a self-defined device type: one Modbus read per used entry, each with its own
// station, area, format and period, into consecutive blocks of the device's data record.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "config/SelfTypeDoc.h"
#include "link/DialogueOutcome.h"
#include "link/PortContext.h"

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

// Reads the due entries of device d's type; its text is the status of each entry, "[110]",
// shown in the grid as it grows when the window is visible. Blocks that would reach past the
// 1024-byte data area are not requested.
DialogueOutcome ReadSelfType(PortContext& ctx, std::uint16_t d);

}  // namespace dravensil
