/*
 * Sends a block write as consecutive requests. Each request is built from the device record and a
 * slice of the job's data at the same absolute offset, then exchanged under the block reply rules.
 */
#include "writes/BlockWrite.h"

#include <algorithm>
#include <span>

#include "writes/WriteExchange.h"
#include "writes/WriteFrames.h"

namespace dravensil {

bool WriteBlock(PortLink& link, DeviceCall device, const WriteJob& job) {
    const DevDataStruct& record = device.record;
    const DevPollState& dev = device.state;
    const ExchangeRules rules{record.station, kBlockReplyFunctions, PrefixRule::AtFiveBytes,
                              record.mode == 2, 0};
    const std::span<const std::uint8_t> data(job.data);
    bool acked = false;
    // Example: start 10, length 450 and a 200-byte chunk give offsets 10, 210 and 410, with 200,
    // 200 and 50 bytes. A zero length sends nothing and returns false.
    for (std::uint32_t i = 0; i < job.range.rangeLength; i += kMaxBlockChunk) {
        const std::uint32_t n = std::min<std::uint32_t>(job.range.rangeLength - i, kMaxBlockChunk);
        const std::uint32_t o = job.range.rangeStart + i;
        const auto fields = BlockFieldsFor(record, o, n);
        // Returns false even if earlier chunks were acknowledged.
        if (!fields || o + n > data.size())
            return false;
        const std::size_t length = BuildBlockRequest(link.frame, record.station, *fields,
                                                     data.subspan(o, n), dev.crcOrder);
        acked = WriteExchange(link, device, std::span(link.frame.data(), length), rules);
        if (!acked)
            break;
        link.clock.sleepMs(dev.frameDelay);
    }
    return acked;
}

}  // namespace dravensil
