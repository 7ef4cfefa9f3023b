/*
 * Waits for the database mutex; with force, a time-out also lets the caller in.
 */
#include "devtable/WaitDbMutex.h"

namespace dravensil {

bool WaitDbMutex(NamedMutex& handle, bool force, std::uint32_t timeoutMs) {
    return WaitForMutex(handle, timeoutMs) || force;
}

}  // namespace dravensil
