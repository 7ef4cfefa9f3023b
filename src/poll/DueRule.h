#pragma once
// Whether a device is due at this visit, by its period in visits and its visit counter.
#include <cstdint>

namespace dravensil {

// Period 0: never due. Otherwise the counter climbs by one towards the period; reaching it
// makes the device due and restarts the count at 0. A negative counter holds the device back
// by that many extra visits; 100 or more makes a device with a period up to 100 due at once.
bool ApplyDueRule(std::int32_t& periodCounter, std::uint16_t period);

}  // namespace dravensil
