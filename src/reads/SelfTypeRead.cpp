#include "reads/SelfTypeRead.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "devtable/RecordNumbers.h"
#include "link/UnpackBits.h"
#include "link/WaitForBytes.h"
#include "serial/Frame.h"

namespace dravensil {
namespace {

constexpr int kAttempts = 3;
constexpr std::size_t kHeaderBytes = 3;

// True when every used entry addresses the first entry's station (also when none is used).
bool allOnOneStation(const CKsSelfTypeDoc& type) {
    for (const SelfTypeEntry& e : type.entries) {
        if (!e.entryUsed)
            break;
        if (e.entryStation != type.entries[0].entryStation)
            return false;
    }
    return true;
}

// Copies the reply's data into the entry's block by area code. Only bytes the reply carries are
// taken: a reply shorter than the block leaves the rest of the block as the record held it.
// Single coils and inputs never reach past the block either: an entry whose format gives it no
// room in the data area stores nothing.
void storeEntryData(const SelfTypeEntry& e, const std::uint8_t* data, std::size_t n,
                    std::uint8_t* block) {
    const std::size_t count = e.entryCount;
    switch (e.entryArea) {
        case 4:
        case 5:
            UnpackBits(block, data, std::min({count, n * 8, SelfTypeBlockSize(e)}));
            return;
        default:
            break;
    }
    std::size_t size = 0;
    if (e.entryFormat == 1)
        size = count;
    if (e.entryFormat == 2)
        size = 2 * count;
    std::memcpy(block, data, std::min(size, n));
}

// Sends an entry's request and reads the reply's header. Returns the count read: 0 when nothing
// was written, fewer than 3 bytes came in time, or the port failed.
std::size_t sendAndReadHeader(PortLink& link, DeviceCall device,
                              const std::array<std::uint8_t, 8>& frame) {
    SerialPort& port = *link.port;
    port.purge();
    if (SendRequest(link, device, frame.data(), frame.size()) == 0)
        return 0;
    if (waitForBytes(port, link.clock, kHeaderBytes, device.record.replyTimeout, kReplyWait).count <
        static_cast<int>(kHeaderBytes)) {
        return 0;
    }
    return static_cast<std::size_t>(ReadBytes(port, link.frame.data(), kHeaderBytes).count);
}

// Reads the rest bytes behind the header once they wait, and reports header and bytes. Returns
// the count read (0 after a port failure in the read); nullopt, with nothing reported, when they
// did not come in time or the port failed while waiting.
std::optional<std::size_t> readRest(PortLink& link, DeviceCall device, std::size_t rest) {
    SerialPort& port = *link.port;
    if (waitForBytes(port, link.clock, static_cast<int>(rest), device.record.replyTimeout,
                     kReplyWait)
            .count < static_cast<int>(rest)) {
        return std::nullopt;
    }
    const auto read =
        static_cast<std::size_t>(ReadBytes(port, link.frame.data() + kHeaderBytes, rest).count);
    ReportFrame(link, device, FrameDirection::Received, link.frame.data(), kHeaderBytes + read);
    return read;
}

// One entry's attempts; true when it was read.
bool readEntry(PortLink& link, DeviceCall device, DataArea data, SelfTypeEntry& e,
               std::size_t offset) {
    const DevDataStruct& rec = device.record;
    DevPollState& state = device.state;
    const auto request = SelfTypeRequestFor(e);
    const bool fits = offset + SelfTypeBlockSize(e) <= kDataAreaSize;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (e.entryCounter < e.entryPeriod)
            return false;
        e.entryCounter = 0;
        if (!request || !fits)
            return false;
        const auto frame = BuildSelfTypeRequest(e, *request, rec.addressBase, state.crcOrder);
        const std::size_t header = sendAndReadHeader(link, device, frame);
        const std::uint8_t n = link.frame[2];
        if (header != kHeaderBytes || link.frame[0] != e.entryStation ||
            link.frame[1] != request->function || n == 0) {
            if (!ReopenPort(link, device.record))
                return false;
            link.clock.sleepMs(state.frameDelay);
            continue;
        }
        const std::size_t rest = static_cast<std::size_t>(n) + 2;
        const std::optional<std::size_t> read = readRest(link, device, rest);
        if (!read) {
            link.clock.sleepMs(state.frameDelay);
            continue;
        }
        if (*read != rest ||
            !CrcMatches(link.frame.data(), static_cast<std::uint16_t>(n + kHeaderBytes),
                        state.crcOrder)) {
            link.clock.sleepMs(state.frameDelay);
            continue;
        }
        storeEntryData(e, link.frame.data() + kHeaderBytes, n, data.data() + offset);
        return true;
    }
    return false;
}

}  // namespace

std::optional<SelfTypeReadRequest> SelfTypeRequestFor(const SelfTypeEntry& entry) {
    const std::uint16_t c = entry.entryCount;
    switch (entry.entryArea) {
        case 0:
        case 1: {
            const auto function = static_cast<std::uint8_t>(entry.entryArea + 1);
            if (entry.entryFormat == 1)
                return SelfTypeReadRequest{function, static_cast<std::uint16_t>(c * 8)};
            if (entry.entryFormat == 2)
                return SelfTypeReadRequest{function, static_cast<std::uint16_t>(c * 16)};
            return std::nullopt;
        }
        case 2:
        case 6:
            return SelfTypeReadRequest{3, c};
        case 3:
            return SelfTypeReadRequest{4, c};
        case 4:
            return SelfTypeReadRequest{1, c};
        case 5:
            return SelfTypeReadRequest{2, c};
        default:
            return std::nullopt;
    }
}

std::array<std::uint8_t, 8> BuildSelfTypeRequest(const SelfTypeEntry& entry,
                                                 const SelfTypeReadRequest& request,
                                                 std::uint16_t addressBase, std::uint8_t crcOrder) {
    std::uint16_t address = entry.entryStart;
    if (addressBase == 1 && address > 0)
        --address;
    return BuildWordRequest(entry.entryStation, request.function, address, request.quantity,
                            crcOrder);
}

DialogueOutcome ReadSelfType(PortLink& link, DeviceCall device, DevTable& table,
                             const PromptProgress& progress) {
    DevPollState& state = device.state;
    CKsSelfTypeDoc& type = *state.selfType;
    std::string prompt(1, '[');
    table.GetDevData(dataRecord(device.number));
    const DataArea data(table.recordBuffer.data);
    const bool sameStation = allOnOneStation(type);
    std::size_t offset = 0;
    bool visitGood = false;
    bool entryGood = false;
    for (std::size_t i = 0; i < type.entries.size(); ++i) {
        SelfTypeEntry& e = type.entries[i];
        if (i > 0 && sameStation && !entryGood) {
            visitGood = false;
            break;
        }
        if (!e.entryUsed || !link.port)
            break;
        ++e.entryCounter;
        link.clock.sleepMs(state.frameDelay);
        entryGood = readEntry(link, device, data, e, offset);
        visitGood = visitGood || entryGood;
        offset += SelfTypeBlockSize(e);
        prompt += entryGood ? '1' : '0';
        if (progress)
            progress(prompt);
    }
    prompt += ']';
    if (progress)
        progress(prompt);
    return {visitGood, prompt};
}

}  // namespace dravensil
