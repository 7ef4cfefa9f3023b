#pragma once
// The read of a due device, chosen by its area kind.
#include <cstdint>

#include "link/DialogueOutcome.h"
#include "link/PortContext.h"

namespace dravensil {

// Runs the read of device d's area kind on the open port; its values go into the table's record
// buffer, which the bookkeeping stores.
DialogueOutcome ReadDevice(PortContext& ctx, std::uint16_t d);

}  // namespace dravensil
