#pragma once
// Recording the outcome of a visit and of a write command: the device's online state, its data
// and status records in the table, its grid row, and how soon it is polled again.
#include <cstdint>

#include "link/PortContext.h"
#include "writes/WriteCommand.h"

namespace dravensil {

inline constexpr std::uint16_t kReadCountMax = 30000;  // shown, then the count restarts
inline constexpr std::uint16_t kReadCountRestart = 10000;
inline constexpr std::uint16_t kWriteCountMax = 60000;
inline constexpr std::uint16_t kWriteCountRestart = 1;

// After the read of a due device d, as ctx.latestRead records it. True asks for an immediate
// retry of the same device.
bool AfterVisit(PortContext& ctx, std::uint16_t d);

// After the write command for device d: a device whose request was found is read at its next
// visit; a command taken is counted, shown and stored as acknowledged or failed.
void AfterWrite(PortContext& ctx, std::uint16_t d, WriteFlags flags);

}  // namespace dravensil
