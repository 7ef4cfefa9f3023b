#pragma once
// What a dialogue sees of the one device it talks to, and where a read places its values.
#include <cstdint>
#include <span>

#include "devtable/DevDataStruct.h"
#include "devtable/RecordBuffer.h"
#include "link/DevPollState.h"

namespace dravensil {

// One served device as a dialogue sees it: its number, its record and its poll state. The
// dialogue reads the record, uses the state's line settings (CRC order, frame delay) and the
// configuration its kind loaded; the counters are the poll cycle's.
struct DeviceCall {
    std::uint16_t number;
    const DevDataStruct& record;
    DevPollState& state;
};

// The data area a read places the device's values in: the table's record buffer, which the poll
// cycle stores after a good read.
using DataArea = std::span<std::uint8_t, kDataAreaSize>;

}  // namespace dravensil
