/*
 * Advances a device's visit counter towards its period and reports whether the device is due now.
 */
#include "poll/DueRule.h"

namespace dravensil {

bool ApplyDueRule(std::int32_t& periodCounter, std::uint16_t period) {
    if (period == 0)
        return false;
    if (periodCounter < period)
        ++periodCounter;
    if (periodCounter < period)
        return false;
    periodCounter = 0;
    return true;
}

}  // namespace dravensil
