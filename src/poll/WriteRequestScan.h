#pragma once
// The scan after each visit for write requests the host flagged in the write request summary.
#include <cstdint>

#include "link/PortContext.h"

namespace dravensil {

enum class ScanOutcome {
    Continue,  // go on with the next visit (d may have been moved to reach a taken device)
    EndPass,   // the write command for pendingDev follows at once
};

// d is the visit's current device number (one less when a retry was asked for). A device taken
// becomes pendingDev; the search for another device goes on in rotation after the last one
// served.
ScanOutcome ScanWriteRequests(PortContext& ctx, std::int32_t& d);

}  // namespace dravensil
