#include "devtable/RecordRoles.h"

#include "devtable/RecordNumbers.h"

namespace dravensil {

std::optional<std::uint16_t> writeRequestDevice(std::uint16_t recordNumber) {
    const std::uint16_t low = writeRequestRecord(0);
    const std::uint16_t high = writeRequestRecord(1000);
    if (recordNumber >= low && recordNumber < low + 1000)
        return static_cast<std::uint16_t>(recordNumber - low);
    if (recordNumber >= high && recordNumber < high + (kUniqueDevices - 1000))
        return static_cast<std::uint16_t>(recordNumber - high + 1000);
    return std::nullopt;
}

std::optional<std::uint16_t> storeGateDevice(std::uint16_t recordNumber) {
    const std::uint16_t first = writeResultGoodRecord(0);
    if (recordNumber >= first && recordNumber < first + kUniqueDevices)
        return static_cast<std::uint16_t>(recordNumber - first);
    return std::nullopt;
}

void flagSummary(RecordBuffer& summary, std::uint16_t device) {
    summary.data[0] = 1;
    if (device < kSummaryDevices)
        summary.data[device] = 1;
}

void clearSummaryFlag(RecordBuffer& summary, std::uint16_t device, bool deviceZeroPending) {
    if (device != 0 && device < kSummaryDevices)
        summary.data[device] = 0;
    bool waiting = device != 0 && deviceZeroPending;
    for (std::size_t j = 1; j < kDataAreaSize && !waiting; ++j)
        waiting = summary.data[j] != 0;
    if (!waiting)
        summary.data[0] = 0;
}

}  // namespace dravensil
