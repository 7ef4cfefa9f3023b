#pragma once
// What a request form gets of a taken write command: the range after the alignment, the
// single-coil decision, and the thread's own copies of the write mask and of the data record.
#include <array>
#include <cstdint>

#include "devtable/RecordBuffer.h"
#include "writes/WriteRange.h"

namespace dravensil {

struct WriteJob {
    WriteRange range;                                // bytes to send, aligned to whole units
    bool singleCoilMode = false;                     // coils are written one by one, by the mask
    std::array<std::uint8_t, kDataAreaSize> mask{};  // write mask record's data area, when loaded
    std::array<std::uint8_t, kDataAreaSize> data{};  // data record's data area at the intake
};

}  // namespace dravensil
