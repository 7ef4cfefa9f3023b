#include "writes/SinglePointWrite.h"

#include <span>

#include "writes/WriteExchange.h"
#include "writes/WriteFrames.h"

namespace dravensil {

namespace {

ExchangeRules PointRules(const DevDataStruct& record, std::span<const std::uint8_t> accepted,
                         std::uint32_t extraPauseMs) {
    return {record.station, accepted, PrefixRule::AtEightBytes, record.mode == 2, extraPauseMs};
}

// Builds and exchanges one single-point request at offset units from the area start.
bool WritePoint(PortContext& ctx, std::uint16_t d, std::uint8_t function, std::uint32_t offset,
                PointValue value, const ExchangeRules& rules) {
    const DevDataStruct& record = ctx.rec(d);
    const std::uint16_t address = RequestAddress(record.startAddress, offset, record.addressBase);
    const std::size_t length = BuildSinglePointRequest(ctx.link.frame, record.station, function,
                                                       address, value, ctx.dev(d).crcOrder);
    return WriteExchange(ctx, d, std::span(ctx.link.frame.data(), length), rules);
}

// The marked coils of data byte j, each request added to the command's outcome.
void WriteMarkedCoils(PortContext& ctx, std::uint16_t d, const WriteJob& job, std::uint32_t j,
                      const ExchangeRules& rules, WriteOutcome& outcome) {
    if (j >= job.data.size())
        return;
    const DevPollState& dev = ctx.dev(d);
    for (std::uint32_t b = 0; b < 8; ++b) {
        const auto bit = static_cast<std::uint8_t>(1u << b);
        if ((job.mask[j] & bit) != 0) {
            const PointValue value = CoilValueFor((job.data[j] & bit) != 0, dev.crcOrder);
            outcome.add(WritePoint(ctx, d, kWriteCoilFunction, 8 * j + b, value, rules));
        }
        ctx.env.clock.sleepMs(dev.frameDelay);
    }
}

}  // namespace

bool WriteSingleCoils(PortContext& ctx, std::uint16_t d, const WriteJob& job) {
    const DevDataStruct& record = ctx.rec(d);
    WriteOutcome outcome;
    const std::uint32_t first = job.range.rangeStart;
    WriteMarkedCoils(ctx, d, job, first, PointRules(record, kCoilReplyFunctions, 0), outcome);
    if (job.range.rangeLength != 1) {
        WriteMarkedCoils(ctx, d, job, first + 1,
                         PointRules(record, kCoilReplyFunctions, kSecondCoilBytePauseMs), outcome);
    }
    return outcome.good();
}

bool WriteCoilPerByte(PortContext& ctx, std::uint16_t d, const WriteJob& job) {
    const DevDataStruct& record = ctx.rec(d);
    const DevPollState& dev = ctx.dev(d);
    const ExchangeRules rules = PointRules(record, kCoilReplyFunctions, 0);
    WriteOutcome outcome;
    for (std::uint32_t i = 0; i < job.range.rangeLength; ++i) {
        const std::uint32_t o = job.range.rangeStart + i;
        if (o >= job.data.size())
            break;
        const PointValue value = CoilValueFor(job.data[o] != 0, dev.crcOrder);
        outcome.add(WritePoint(ctx, d, kWriteCoilFunction, o, value, rules));
        ctx.env.clock.sleepMs(dev.frameDelay);
    }
    return outcome.good();
}

bool WriteSingleRegisters(PortContext& ctx, std::uint16_t d, const WriteJob& job) {
    const DevDataStruct& record = ctx.rec(d);
    const DevPollState& dev = ctx.dev(d);
    const ExchangeRules rules = PointRules(record, kRegisterReplyFunctions, 0);
    WriteOutcome outcome;
    for (std::uint32_t i = 0; i < job.range.rangeLength; i += 2) {
        const std::uint32_t o = job.range.rangeStart + i;
        if (o + 1 >= job.data.size())
            break;
        const PointValue value{job.data[o], job.data[o + 1]};
        outcome.add(WritePoint(ctx, d, kWriteRegisterFunction, o / 2, value, rules));
        ctx.env.clock.sleepMs(dev.frameDelay);
    }
    return outcome.good();
}

}  // namespace dravensil
