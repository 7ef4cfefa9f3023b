#pragma once
// Storing a port thread's line statistics into the table: at most once a second, and only when
// a count changed.
#include "link/PortContext.h"

namespace dravensil {

// Stores the port's statistics rows when a count changed and a second has passed since the
// last try (always with final, as the thread ends). Like every store of the thread it is made
// holding the host's database mutex, but it only takes the mutex when it is free at once: a
// busy mutex skips the store to the next pass, so the statistics never hold up a poll or the
// record stores behind it. A store that fails is tried again a second later.
void StoreLineStats(PortContext& ctx, bool final = false);

}  // namespace dravensil
