#include "reads/RawFrameRead.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "config/AddonInfo.h"
#include "link/WaitForBytes.h"
#include "serial/FormatText.h"
#include "serial/Frame.h"

namespace dravensil {
namespace {

constexpr int kNoReplyExpected = 1020;  // E from which silence is success
constexpr int kOpenLength = 1000;       // E from which the CRC-less kind takes any length
constexpr int kPollStep = 10;           // the limit counts 10 per 5 ms poll

struct RawRules {
    bool withCrc;               // append and check a Modbus CRC
    const char* exceptionText;  // prompt text of a failed send or a port failure
};

RawRules rulesFor(std::int32_t areaKind) {
    if (areaKind == kAreaRawFrameCrc)
        return {true, "Send.exception"};
    return {false, "Send.Exception"};
}

}  // namespace

int ExpectedRawReplyLength(std::int32_t areaKind, std::uint16_t count) {
    return areaKind == kAreaRawFrameCrc ? count + 2 : count;
}

DialogueOutcome ReadRawFrame(PortLink& link, DeviceCall device, DataArea data) {
    const DevDataStruct& rec = device.record;
    const DevPollState& state = device.state;
    const AddonInfo& info = *state.addonInfo;
    const RawRules rules = rulesFor(rec.areaKind);
    const int expected = ExpectedRawReplyLength(rec.areaKind, rec.count);
    SerialPort& port = *link.port;
    Clock& clock = link.clock;

    std::array<std::uint8_t, kAddonPayloadSize + 2> request{};
    std::size_t length = std::min<std::size_t>(info.head1, kAddonPayloadSize);
    std::memcpy(request.data(), info.payload, length);
    if (rules.withCrc) {
        PutCrc16(request.data(), static_cast<std::uint16_t>(length), state.crcOrder);
        length += 2;
    }

    port.purge();
    // A request that did not go out expects no answer and is no success, whatever E says.
    if (SendRequest(link, device, request.data(), length) == 0)
        return Failed(rules.exceptionText);
    PortCount waited;
    if (rules.withCrc) {
        const std::uint16_t limit = expected >= kNoReplyExpected
                                        ? std::min<std::uint16_t>(rec.replyTimeout, kPollStep)
                                        : rec.replyTimeout;
        waited = waitForBytes(port, clock, expected, limit, kReplyWait);
    } else if (expected >= kOpenLength) {
        waited = waitForBytes(port, clock, 1, rec.replyTimeout, kReplyWait);
        if (waited.count > 0)
            clock.sleepMs(rec.replyTimeout / 5u);
    } else {
        waited = waitForBytes(port, clock, expected, rec.replyTimeout, kReplyWait);
    }
    const PortCount waiting = waited.failed ? waited : BytesWaiting(port);
    if (waiting.failed)
        return Failed(rules.exceptionText);
    if (waiting.count == 0) {
        if (expected >= kNoReplyExpected)
            return CommunicationOk();
        return {};
    }
    // A reply longer than the data area is cut to it; the rest stays in the queue and is
    // discarded before the next request.
    const int wanted = std::min({waiting.count, expected, static_cast<int>(kDataAreaSize)});
    const PortCount read = ReadBytes(port, link.frame.data(), static_cast<std::size_t>(wanted));
    if (read.failed)
        return Failed(rules.exceptionText);
    const int got = read.count;
    ReportFrame(link, device, FrameDirection::Received, link.frame.data(),
                static_cast<std::size_t>(got));
    const std::uint8_t* f = link.frame.data();
    if (rules.withCrc) {
        if (got >= expected) {
            const auto body = static_cast<std::uint16_t>(got - 2);
            if (!CrcMatches(f, body, state.crcOrder))
                return Failed("CRC.Check.error");
            std::memcpy(data.data(), f, body);
            return CommunicationOk();
        }
    } else if (got >= expected || (got > 0 && expected >= kOpenLength)) {
        std::memcpy(data.data(), f, static_cast<std::size_t>(got));
        return CommunicationOk();
    }
    return Failed(formatText("Receive.length(%i<%i).error", got, expected));
}

}  // namespace dravensil
