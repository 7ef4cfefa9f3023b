#pragma once
// The read of a due device, chosen by its area kind.
#include <cstdint>

#include "link/PortContext.h"

namespace dravensil {

// Runs the read of device d's area kind on the open port; sets success and the prompt text.
void ReadDevice(PortContext& ctx, std::uint16_t d);

}  // namespace dravensil
