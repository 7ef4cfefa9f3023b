/*
 * Runs the fixed register dialogues of keyword devices, chosen by the keyword selector in addon
 * head0, through ExchangeStep calls that share the link's frame buffer. The register-table and
 * block reads first send a write step that selects what the device presents. One or more reads
 * follow, their register bytes copied into the data area, with frameDelay slept between steps. A
 * failed step ends the dialogue with false and leaves what was already copied in place. The clock
 * setting is a single write step.
 */
#include "reads/KeywordRead.h"

#include <algorithm>
#include <cstring>

#include "config/AddonInfo.h"
#include "link/WaitForBytes.h"
#include "reads/EventRead.h"
#include "serial/Frame.h"

namespace dravensil {
namespace {

constexpr std::size_t kWriteReplySize = 8;
constexpr int kMaxReadStepBytes = 1000;

std::uint16_t be16(const AddonInfo& info, std::size_t at) {
    return static_cast<std::uint16_t>(addonByte(info, at) << 8 | addonByte(info, at + 1));
}

bool readRegisterTable(PortLink& link, DeviceCall device, DataArea data) {
    const DevDataStruct& rec = device.record;
    const DevPollState& state = device.state;
    const AddonInfo& info = *state.addonInfo;
    const auto station = static_cast<std::uint8_t>(rec.station);
    // With addressBase 1 the configured first register is one-based and is shifted down; a first
    // of 0 stays 0.
    std::uint16_t first = be16(info, kTableFirstAt);
    if (rec.addressBase == 1 && first > 0)
        --first;
    const std::uint8_t n = addonByte(info, kTableCountAt);

    if (!ExchangeStep(
            link, device,
            BuildWordRequest(station, 0x06, 0x031F, be16(info, kTableSelectorAt), state.crcOrder),
            kWriteReplySize, true)) {
        return false;
    }
    link.clock.sleepMs(state.frameDelay);
    // A reply to n registers is station, function, byte count 2n, the values and CRC; n = 10
    // expects 25 bytes with count 20.
    const std::size_t expected = 2u * n + 5;
    if (!ExchangeStep(link, device, BuildWordRequest(station, 0x04, first, n, state.crcOrder),
                      expected, false) ||
        link.frame[2] != static_cast<std::uint8_t>(2 * n)) {
        return false;
    }
    std::memcpy(data.data(), link.frame.data() + 3, 2u * n);
    return true;
}

// Steps 1..6 of the block read: register address, register count, data-area offset.
struct BlockStep {
    std::uint16_t address;
    std::uint8_t registers;
    std::size_t offset;
};
// The offsets pack the blocks end to end: 28 bytes at 0, 28 at 28, 4 at 56, 12 at 60, 8 at 72, 4
// at 80, filling 84 bytes.
constexpr BlockStep kBlockSteps[] = {
    {0x0072, 14, 0}, {0x008A, 14, 28}, {0x009A, 2, 56},
    {0x009E, 6, 60}, {0x00A8, 4, 72},  {0x00AC, 2, 80},
};

bool readBlocks(PortLink& link, DeviceCall device, DataArea data) {
    const DevDataStruct& rec = device.record;
    const DevPollState& state = device.state;
    const auto station = static_cast<std::uint8_t>(rec.station);
    // The selector byte goes to register 0x0036 before the reads; a failure at any step returns
    // false with the earlier blocks already in data.
    if (!ExchangeStep(
            link, device,
            BuildWordRequest(station, 0x06, 0x0036, addonByte(*state.addonInfo, kBlockSelectorAt),
                             state.crcOrder),
            kWriteReplySize, true)) {
        return false;
    }
    for (const BlockStep& step : kBlockSteps) {
        link.clock.sleepMs(state.frameDelay);
        const std::size_t bytes = 2u * step.registers;
        if (!ExchangeStep(
                link, device,
                BuildWordRequest(station, 0x03, step.address, step.registers, state.crcOrder),
                bytes + 5, false) ||
            link.frame[2] != bytes) {
            return false;
        }
        std::memcpy(data.data() + step.offset, link.frame.data() + 3, bytes);
    }
    return true;
}

bool setClock(PortLink& link, DeviceCall device) {
    const auto frame = BuildClockFrame(static_cast<std::uint8_t>(device.record.station),
                                       link.clock.localNow(), device.state.crcOrder);
    return ExchangeStep(link, device, frame, kWriteReplySize, true) > 0;
}

}  // namespace

std::array<std::uint8_t, kClockFrameSize> BuildClockFrame(std::uint8_t station,
                                                          const LocalTime& now,
                                                          std::uint8_t crcOrder) {
    // Seven header bytes (station, 0x10, address 0x1F3F, 10 registers, 20 data bytes) come first,
    // then 20 data bytes whose positions 19..24 take month, day, two-digit year, hour, minute and
    // second, then the CRC at 27 and 28 over the first 27.
    std::array<std::uint8_t, kClockFrameSize> frame{station, 0x10, 0x1F, 0x3F, 0x00, 0x0A, 0x14,
                                                    0x03,    0x01, 0x00, 0x12, 0x03, 0x00};
    frame[19] = static_cast<std::uint8_t>(now.month);
    frame[20] = static_cast<std::uint8_t>(now.day);
    frame[21] = static_cast<std::uint8_t>(now.year - 2000);
    frame[22] = static_cast<std::uint8_t>(now.hour);
    frame[23] = static_cast<std::uint8_t>(now.minute);
    frame[24] = static_cast<std::uint8_t>(now.second);
    PutCrc16(frame.data(), kClockFrameSize - 2, crcOrder);
    return frame;
}

std::size_t ExchangeStep(PortLink& link, DeviceCall device, std::span<const std::uint8_t> request,
                         std::size_t expected, bool writeStep) {
    const DevDataStruct& rec = device.record;
    SerialPort& port = *link.port;
    // Purging before sending keeps leftover bytes out of the count waited for.
    port.purge();
    if (SendRequest(link, device, request.data(), request.size()) == 0)
        return 0;
    const int waiting =
        waitForBytes(port, link.clock, static_cast<int>(expected), rec.replyTimeout, kReplyWait)
            .count;
    if (waiting < static_cast<int>(expected))
        return 0;
    if (!writeStep && waiting > kMaxReadStepBytes)
        return 0;
    // A read step reads whatever is waiting, so a reply longer than expected is read whole; a
    // write step always reads exactly the 8-byte echo.
    const std::size_t wanted = writeStep ? kWriteReplySize : static_cast<std::size_t>(waiting);
    const int got = ReadBytes(port, link.frame.data(), wanted).count;
    if (got <= 0)
        return 0;
    const auto read = static_cast<std::size_t>(got);
    ReportFrame(link, device, FrameDirection::Received, link.frame.data(), read);
    const std::uint8_t* f = link.frame.data();
    // The function byte must equal the request's, so a reply with a different function code fails
    // here; a station number above 255 never matches.
    if (read < expected || f[0] != static_cast<std::uint8_t>(rec.station) || rec.station > 0xFF ||
        f[1] != request[1]) {
        return 0;
    }
    // The CRC is checked at the expected length, not the length read: with expected 25 it covers
    // bytes 0..22 and sits at 23 and 24.
    if (!CrcMatches(f, static_cast<std::uint16_t>(expected - 2), device.state.crcOrder))
        return 0;
    return read;
}

DialogueOutcome ReadKeywordDevice(PortLink& link, DeviceCall device, DataArea data,
                                  MutexProvider& mutexes) {
    // Selector values other than the four dialogues, including None, return a default outcome.
    switch (static_cast<KeywordSelector>(device.state.addonInfo->head0)) {
        case KeywordSelector::RegisterTable:
            return {readRegisterTable(link, device, data), std::nullopt};
        case KeywordSelector::BlockRead:
            return {readBlocks(link, device, data), std::nullopt};
        case KeywordSelector::EventRecords:
            return ReadEventRecords(link, device, data, mutexes);
        case KeywordSelector::SetClock:
            return {setClock(link, device), std::nullopt};
        case KeywordSelector::None:
            break;
    }
    return {};
}

}  // namespace dravensil
