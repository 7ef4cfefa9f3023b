#include "reads/StandardRead.h"

#include <algorithm>
#include <cstring>

#include "link/UnpackBits.h"
#include "reads/StandardReadFrames.h"
#include "serial/FormatText.h"
#include "serial/Frame.h"

namespace dravensil {
namespace {

inline constexpr std::uint32_t kPollStepMs = 5;
inline constexpr int kMinReplyBytes = 5;  // two set-aside bytes and a three-byte header
inline constexpr int kFirstWaitBytes = 3;
inline constexpr std::size_t kHeaderSize = 3;
inline constexpr int kMaxDrainBytes = 1000;

// Sends the request and reads the set-aside bytes and the header. Returns the header count:
// 0 when nothing was sent, fewer than 5 bytes arrived in time, or the phase failed.
int SendPhase(PortContext& ctx, std::uint16_t d, std::size_t requestLength) {
    const DevDataStruct& rec = ctx.rec(d);
    try {
        SerialPort& port = *ctx.port;
        port.purge();
        const std::size_t written = SendRequest(ctx, d, ctx.frame.data(), requestLength);
        int waiting = 0;
        if (written > 0) {
            for (std::uint32_t t = 0; t < rec.replyTimeout; t += kPollStepMs) {
                ctx.env.clock.sleepMs(kPollStepMs);
                waiting = BytesWaiting(port);
                if (waiting >= kFirstWaitBytes)
                    break;
            }
        }
        if (waiting < kMinReplyBytes)
            return 0;
        std::uint8_t aside[2] = {};
        const int asideCount = ReadBytes(port, aside, sizeof aside);
        ReportFrame(ctx, d, FrameDirection::Received, aside, static_cast<std::size_t>(asideCount));
        const int headerCount = ReadBytes(port, ctx.frame.data(), kHeaderSize);
        ReportFrame(ctx, d, FrameDirection::Received, ctx.frame.data(),
                    static_cast<std::size_t>(headerCount));
        return headerCount;
    } catch (...) {
        return 0;
    }
}

// Reads up to limit of the bytes waiting behind the header and reports header and bytes.
void ReadBehindHeader(PortContext& ctx, std::uint16_t d, int waiting) {
    const int wanted = std::clamp(waiting, 0, kMaxDrainBytes);
    const int count =
        ReadBytes(*ctx.port, ctx.frame.data() + kHeaderSize, static_cast<std::size_t>(wanted));
    ReportFrame(ctx, d, FrameDirection::Received, ctx.frame.data(),
                kHeaderSize + static_cast<std::size_t>(count));
}

// Reads data and CRC of a block whose header matched, checks and places them.
void ReceivePhase(PortContext& ctx, std::uint16_t d, const BlockPlan& plan, std::uint32_t n) {
    const DevDataStruct& rec = ctx.rec(d);
    const DevPollState& state = ctx.dev(d);
    try {
        SerialPort& port = *ctx.port;
        // The header matched, so the byte count is at most 255 and the reply fits the buffer.
        const int expectedRest = static_cast<int>(plan.expected) + 2;
        int waiting = 0;
        for (std::uint32_t t = 0; t < rec.replyTimeout; t += kPollStepMs) {
            waiting = BytesWaiting(port);
            if (waiting >= expectedRest)
                break;
            ctx.env.clock.sleepMs(kPollStepMs);
        }
        if (waiting < expectedRest || waiting >= 2 * expectedRest) {
            ctx.prompt = formatText("Receive.timeout.length(%i<%i)", waiting, expectedRest);
            ReadBehindHeader(ctx, d, waiting);
            return;
        }
        const int count =
            ReadBytes(port, ctx.frame.data() + kHeaderSize, static_cast<std::size_t>(expectedRest));
        ReportFrame(ctx, d, FrameDirection::Received, ctx.frame.data(),
                    kHeaderSize + static_cast<std::size_t>(count));
        if (count < expectedRest) {
            // Announced bytes that never came: the buffer behind them holds an older reply.
            ctx.prompt = formatText("Receive.timeout.length(%i<%i)", count, expectedRest);
            return;
        }
        if (!ReplyCrcMatches(ctx.frame.data(), plan.expected, state.crcOrder)) {
            ctx.prompt = "CRC.Check.error";
            return;
        }
        std::uint8_t* area = ctx.table->recordBuffer.data + plan.dataOffset;
        const std::uint8_t* data = ctx.frame.data() + kHeaderSize;
        if (plan.unpackBits) {
            UnpackBits(area, data, n);
        } else {
            std::memcpy(area, data, plan.expected);
        }
        ctx.success = true;
        ctx.prompt = "Communication.Ok";
    } catch (...) {
        ctx.success = false;
        ctx.prompt = "Receive.Exception";
    }
}

// One request and reply for the n units at unit offset k. Leaves success set when the block was
// read and placed.
void ReadBlock(PortContext& ctx, std::uint16_t d, std::uint32_t k, std::uint32_t n) {
    const DevDataStruct& rec = ctx.rec(d);
    ctx.success = false;
    const std::optional<BlockPlan> plan = PlanBlock(rec, k, n);
    if (!plan) {
        ctx.prompt = IsStandardKind(rec.areaKind)
                         ? formatText("Unit.Selector.error(%i)", rec.unitSelector)
                         : formatText("Area.Kind.error(0x%X)", static_cast<unsigned>(rec.areaKind));
        return;
    }
    // An area that would reach beyond the data area is refused before its block is asked for.
    if (static_cast<std::uint64_t>(plan->dataOffset) + plan->placed > kDataAreaSize) {
        ctx.prompt = formatText("Data.Area.overflow(%u>%u)", plan->dataOffset + plan->placed,
                                static_cast<unsigned>(kDataAreaSize));
        return;
    }
    const auto request = BuildReadRequest(rec.station, *plan, ctx.dev(d).crcOrder);
    std::memcpy(ctx.frame.data(), request.data(), request.size());

    const int headerCount = SendPhase(ctx, d, request.size());
    if (headerCount == static_cast<int>(kHeaderSize) &&
        HeaderMatches(ctx.frame.data(), rec.station, *plan)) {
        ReceivePhase(ctx, d, *plan, n);
        return;
    }
    if (headerCount == 0) {
        ctx.prompt = "No.response";
        return;
    }
    if (headerCount < static_cast<int>(kHeaderSize)) {
        ctx.prompt = formatText("Receive.timeout.length(%i<3)", headerCount);
    } else {
        const std::uint8_t* h = ctx.frame.data();
        ctx.prompt = formatText("Data.Header.error.[%.2X][%.2X][%.2X]<>[%.2X][%.2X][%.2X]", h[0],
                                h[1], h[2], static_cast<unsigned>(rec.station),
                                static_cast<unsigned>(plan->function), plan->expected);
    }
    // The drain only empties the queue for the record; a fault in it leaves the header's text.
    try {
        ReadBehindHeader(ctx, d, BytesWaiting(*ctx.port));
    } catch (...) {
    }
}

}  // namespace

void StandardRead(PortContext& ctx, std::uint16_t d) {
    const DevDataStruct& rec = ctx.rec(d);
    const std::uint32_t blockSize = BlockSize(rec.unitSelector);
    ctx.success = false;
    if (rec.count > 0 && blockSize == 0) {
        ctx.prompt = formatText("Unit.Selector.error(%i)", rec.unitSelector);
        return;
    }
    for (std::uint32_t k = 0; k < rec.count; k += blockSize) {
        const std::uint32_t n = std::min<std::uint32_t>(rec.count - k, blockSize);
        ReadBlock(ctx, d, k, n);
        if (!ctx.success)
            return;
        ctx.env.clock.sleepMs(ctx.dev(d).frameDelay);
    }
}

}  // namespace dravensil
