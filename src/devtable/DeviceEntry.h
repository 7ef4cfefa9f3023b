#pragma once
// One device of a driver's device list, as the host's side of the table reads and writes it.
#include <cstdint>

#include "devtable/DevDataStruct.h"

namespace dravensil {

struct DeviceEntry {
    std::uint16_t number;  // device number, 1..1999
    DevDataStruct record;  // its parameter record
};

}  // namespace dravensil
