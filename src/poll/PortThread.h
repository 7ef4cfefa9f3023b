#pragma once
// The body of one port thread: set-up, then the poll cycle until the host goes or the window
// closes. Everything outside the process comes in through PortEnv.
#include <cstdint>

#include "link/PortEnv.h"
#include "link/PortOwner.h"

namespace dravensil {

// Runs one port thread for COM port portNumber (1..256) on behalf of owner. Returns 1 when the
// poll cycle ended, 0 after an early end of the set-up.
int PortThread(PortEnv& env, PortOwner& owner, std::uint16_t portNumber);

}  // namespace dravensil
