#include "reads/StandardRead.h"

#include <algorithm>
#include <cstring>

#include "link/UnpackBits.h"
#include "link/WaitForBytes.h"
#include "reads/StandardReadFrames.h"
#include "serial/FormatText.h"
#include "serial/Frame.h"

namespace dravensil {
namespace {

inline constexpr std::uint32_t kPollStepMs = 5;  // each 5 ms step counts 5 towards the limit
inline constexpr int kMinReplyBytes = 5;         // two set-aside bytes and a three-byte header
inline constexpr int kFirstWaitBytes = 3;
inline constexpr std::size_t kHeaderSize = 3;
inline constexpr int kMaxDrainBytes = 1000;

// Sends the request and reads the set-aside bytes and the header. Returns the header count:
// 0 when nothing was sent, fewer than 5 bytes arrived in time, or the port failed.
int SendPhase(PortLink& link, DeviceCall device, std::size_t requestLength) {
    const DevDataStruct& rec = device.record;
    SerialPort& port = *link.port;
    port.purge();
    const std::size_t written = SendRequest(link, device, link.frame.data(), requestLength);
    PortCount waiting;
    if (written > 0) {
        waiting = waitForBytes(port, link.clock, kFirstWaitBytes, rec.replyTimeout,
                               {WaitStart::SleepFirst, kPollStepMs, false});
    }
    if (waiting.count < kMinReplyBytes)
        return 0;
    std::uint8_t aside[2] = {};
    const PortCount asideCount = ReadBytes(port, aside, sizeof aside);
    if (asideCount.failed)
        return 0;
    ReportFrame(link, device, FrameDirection::Received, aside,
                static_cast<std::size_t>(asideCount.count));
    const PortCount headerCount = ReadBytes(port, link.frame.data(), kHeaderSize);
    if (headerCount.failed)
        return 0;
    ReportFrame(link, device, FrameDirection::Received, link.frame.data(),
                static_cast<std::size_t>(headerCount.count));
    return headerCount.count;
}

// Reads up to limit of the bytes waiting behind the header and reports header and bytes. False
// when the port failed.
bool ReadBehindHeader(PortLink& link, DeviceCall device, int waiting) {
    const int wanted = std::clamp(waiting, 0, kMaxDrainBytes);
    const PortCount count =
        ReadBytes(*link.port, link.frame.data() + kHeaderSize, static_cast<std::size_t>(wanted));
    if (count.failed)
        return false;
    ReportFrame(link, device, FrameDirection::Received, link.frame.data(),
                kHeaderSize + static_cast<std::size_t>(count.count));
    return true;
}

// Reads data and CRC of a block whose header matched, checks and places them.
DialogueOutcome ReceivePhase(PortLink& link, DeviceCall device, DataArea data,
                             const BlockPlan& plan, std::uint32_t n) {
    const DevDataStruct& rec = device.record;
    const DevPollState& state = device.state;
    const DialogueOutcome portFailed = Failed("Receive.Exception");
    SerialPort& port = *link.port;
    // The header matched, so the byte count is at most 255 and the reply fits the buffer.
    const int expectedRest = static_cast<int>(plan.expected) + 2;
    const PortCount waiting = waitForBytes(port, link.clock, expectedRest, rec.replyTimeout,
                                           {WaitStart::LookFirst, kPollStepMs, false});
    if (waiting.failed)
        return portFailed;
    if (waiting.count < expectedRest || waiting.count >= 2 * expectedRest) {
        if (!ReadBehindHeader(link, device, waiting.count))
            return portFailed;
        return Failed(formatText("Receive.timeout.length(%i<%i)", waiting.count, expectedRest));
    }
    const PortCount count =
        ReadBytes(port, link.frame.data() + kHeaderSize, static_cast<std::size_t>(expectedRest));
    if (count.failed)
        return portFailed;
    ReportFrame(link, device, FrameDirection::Received, link.frame.data(),
                kHeaderSize + static_cast<std::size_t>(count.count));
    if (count.count < expectedRest) {
        // Announced bytes that never came: the buffer behind them holds an older reply.
        return Failed(formatText("Receive.timeout.length(%i<%i)", count.count, expectedRest));
    }
    if (!ReplyCrcMatches(link.frame.data(), plan.expected, state.crcOrder))
        return Failed("CRC.Check.error");
    std::uint8_t* area = data.data() + plan.dataOffset;
    const std::uint8_t* reply = link.frame.data() + kHeaderSize;
    if (plan.unpackBits) {
        UnpackBits(area, reply, n);
    } else {
        std::memcpy(area, reply, plan.expected);
    }
    return CommunicationOk();
}

// One request and reply for the n units at unit offset k.
DialogueOutcome ReadBlock(PortLink& link, DeviceCall device, DataArea data, std::uint32_t k,
                          std::uint32_t n) {
    const DevDataStruct& rec = device.record;
    const std::optional<BlockPlan> plan = PlanBlock(rec, k, n);
    if (!plan) {
        return Failed(
            IsStandardKind(rec.areaKind)
                ? formatText("Unit.Selector.error(%i)", rec.unitSelector)
                : formatText("Area.Kind.error(0x%X)", static_cast<unsigned>(rec.areaKind)));
    }
    // An area that would reach beyond the data area is refused before its block is asked for.
    if (static_cast<std::uint64_t>(plan->dataOffset) + plan->placed > kDataAreaSize) {
        return Failed(formatText("Data.Area.overflow(%u>%u)", plan->dataOffset + plan->placed,
                                 static_cast<unsigned>(kDataAreaSize)));
    }
    const auto request = BuildReadRequest(rec.station, *plan, device.state.crcOrder);
    std::memcpy(link.frame.data(), request.data(), request.size());

    const int headerCount = SendPhase(link, device, request.size());
    if (headerCount == static_cast<int>(kHeaderSize) &&
        HeaderMatches(link.frame.data(), rec.station, *plan)) {
        return ReceivePhase(link, device, data, *plan, n);
    }
    if (headerCount == 0)
        return Failed("No.response");
    DialogueOutcome outcome;
    if (headerCount < static_cast<int>(kHeaderSize)) {
        outcome = Failed(formatText("Receive.timeout.length(%i<3)", headerCount));
    } else {
        const std::uint8_t* h = link.frame.data();
        outcome = Failed(formatText("Data.Header.error.[%.2X][%.2X][%.2X]<>[%.2X][%.2X][%.2X]",
                                    h[0], h[1], h[2], static_cast<unsigned>(rec.station),
                                    static_cast<unsigned>(plan->function), plan->expected));
    }
    // The drain only empties the queue for the record; a port failure in it leaves the header's
    // text.
    const PortCount waiting = BytesWaiting(*link.port);
    if (!waiting.failed)
        ReadBehindHeader(link, device, waiting.count);
    return outcome;
}

}  // namespace

DialogueOutcome StandardRead(PortLink& link, DeviceCall device, DataArea data) {
    const DevDataStruct& rec = device.record;
    const std::uint32_t blockSize = BlockSize(rec.unitSelector);
    if (rec.count > 0 && blockSize == 0)
        return Failed(formatText("Unit.Selector.error(%i)", rec.unitSelector));
    DialogueOutcome outcome;
    for (std::uint32_t k = 0; k < rec.count; k += blockSize) {
        const std::uint32_t n = std::min<std::uint32_t>(rec.count - k, blockSize);
        outcome = ReadBlock(link, device, data, k, n);
        if (!outcome.success)
            return outcome;
        link.clock.sleepMs(device.state.frameDelay);
    }
    return outcome;
}

}  // namespace dravensil
