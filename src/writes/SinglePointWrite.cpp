/*
 * Writes coils or registers with one request each. Each request is addressed at
 * record.startAddress plus an offset and exchanged under PointRules. Each result is added to a
 * WriteOutcome, whose good() becomes the command's answer. Every request is followed by
 * frameDelay.
 */
#include "writes/SinglePointWrite.h"

#include <span>

#include "writes/WriteExchange.h"
#include "writes/WriteFrames.h"

namespace dravensil {

namespace {

ExchangeRules PointRules(const DevDataStruct& record, std::span<const std::uint8_t> accepted,
                         std::uint32_t extraPauseMs) {
    // Mode 2 devices get one attempt per request; extraPauseMs lets the second coil byte wait
    // longer.
    return {record.station, accepted, PrefixRule::AtEightBytes, record.mode == 2, extraPauseMs};
}

// Builds and exchanges one single-point request at offset units from the area start.
bool WritePoint(PortLink& link, DeviceCall device, std::uint8_t function, std::uint32_t offset,
                PointValue value, const ExchangeRules& rules) {
    const DevDataStruct& record = device.record;
    const std::uint16_t address = RequestAddress(record.startAddress, offset, record.addressBase);
    const std::size_t length = BuildSinglePointRequest(link.frame, record.station, function,
                                                       address, value, device.state.crcOrder);
    return WriteExchange(link, device, std::span(link.frame.data(), length), rules);
}

// The marked coils of data byte j, each request added to the command's outcome.
void WriteMarkedCoils(PortLink& link, DeviceCall device, const WriteJob& job, std::uint32_t j,
                      const ExchangeRules& rules, WriteOutcome& outcome) {
    // A byte beyond the loaded data sends nothing and adds nothing to the outcome.
    if (j >= job.data.size())
        return;
    const DevPollState& dev = device.state;
    // The pause runs for all eight bits, marked or not, so a byte always costs eight frameDelays.
    // Bit b of byte j is coil 8*j + b; for example, byte 3, bit 2 is coil 26.
    for (std::uint32_t b = 0; b < 8; ++b) {
        const auto bit = static_cast<std::uint8_t>(1u << b);
        if ((job.mask[j] & bit) != 0) {
            const PointValue value = CoilValueFor((job.data[j] & bit) != 0, dev.crcOrder);
            outcome.add(WritePoint(link, device, kWriteCoilFunction, 8 * j + b, value, rules));
        }
        link.clock.sleepMs(dev.frameDelay);
    }
}

}  // namespace

bool WriteSingleCoils(PortLink& link, DeviceCall device, const WriteJob& job) {
    const DevDataStruct& record = device.record;
    WriteOutcome outcome;
    const std::uint32_t first = job.range.rangeStart;
    WriteMarkedCoils(link, device, job, first, PointRules(record, kCoilReplyFunctions, 0), outcome);
    // A command of length 1 touches only the first byte; a longer range still writes only the
    // marked coils of two bytes.
    if (job.range.rangeLength != 1) {
        WriteMarkedCoils(link, device, job, first + 1,
                         PointRules(record, kCoilReplyFunctions, kSecondCoilBytePauseMs), outcome);
    }
    return outcome.good();
}

bool WriteCoilPerByte(PortLink& link, DeviceCall device, const WriteJob& job) {
    const DevDataStruct& record = device.record;
    const DevPollState& dev = device.state;
    const ExchangeRules rules = PointRules(record, kCoilReplyFunctions, 0);
    WriteOutcome outcome;
    for (std::uint32_t i = 0; i < job.range.rangeLength; ++i) {
        const std::uint32_t o = job.range.rangeStart + i;
        // The offset is the coil number itself, and the loop stops at the end of the loaded data.
        if (o >= job.data.size())
            break;
        const PointValue value = CoilValueFor(job.data[o] != 0, dev.crcOrder);
        outcome.add(WritePoint(link, device, kWriteCoilFunction, o, value, rules));
        link.clock.sleepMs(dev.frameDelay);
    }
    return outcome.good();
}

bool WriteSingleRegisters(PortLink& link, DeviceCall device, const WriteJob& job) {
    const DevDataStruct& record = device.record;
    const DevPollState& dev = device.state;
    const ExchangeRules rules = PointRules(record, kRegisterReplyFunctions, 0);
    WriteOutcome outcome;
    // Steps two bytes per register: register o/2 takes bytes o and o+1, e.g. start 4 sends
    // register 2 from bytes 4 and 5.
    for (std::uint32_t i = 0; i < job.range.rangeLength; i += 2) {
        const std::uint32_t o = job.range.rangeStart + i;
        // A final byte without its pair ends the loop unsent.
        if (o + 1 >= job.data.size())
            break;
        const PointValue value{job.data[o], job.data[o + 1]};
        outcome.add(WritePoint(link, device, kWriteRegisterFunction, o / 2, value, rules));
        link.clock.sleepMs(dev.frameDelay);
    }
    return outcome.good();
}

}  // namespace dravensil
