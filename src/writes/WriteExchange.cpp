/*
 * Runs one write request against a device over a serial port and decides whether it was
 * acknowledged. WriteExchange repeats RunAttempt until an attempt is acknowledged, the rules allow
 * only one attempt, or kWriteAttempts attempts have run. Each attempt purges the port, sends the
 * request, and waits for reply bytes. Depending on the PrefixRule, it then reads a 2-byte prefix
 * before reading the 8-byte reply, which ReplyAcknowledges judges. Bytes that arrive are traced
 * through ReportFrame as they are read.
 */
#include "writes/WriteExchange.h"

#include <algorithm>
#include <array>

#include "link/WaitForBytes.h"
#include "serial/Frame.h"

namespace dravensil {

namespace {

constexpr std::uint32_t kReplyStepCount = 10;  // time-out counted per 5 ms queue check
constexpr std::size_t kPrefixSize = 2;

// Gives the least number of waiting bytes at which the prefix is read. The 0 returned for Never,
// or for any other value, disables the prefix read through the threshold > 0 test.
int PrefixThreshold(PrefixRule rule) {
    switch (rule) {
        case PrefixRule::AtFiveBytes:
            return 5;
        case PrefixRule::AtEightBytes:
            return 8;
        case PrefixRule::Never:
            break;
    }
    return 0;
}

// Reads up to n bytes into buffer and traces those that came.
PortCount ReadTraced(PortLink& link, DeviceCall device, std::uint8_t* buffer, std::size_t n) {
    // Only a positive count is traced, so an empty or failed read leaves no receive record.
    const PortCount got = ReadBytes(*link.port, buffer, n);
    if (got.count > 0)
        ReportFrame(link, device, FrameDirection::Received, buffer,
                    static_cast<std::size_t>(got.count));
    return got;
}

// One attempt; returns whether it was acknowledged. A port failure ends the attempt with what it
// had decided so far.
bool RunAttempt(PortLink& link, DeviceCall device, std::span<const std::uint8_t> request,
                const ExchangeRules& rules) {
    SerialPort& port = *link.port;
    const DevDataStruct& record = device.record;
    bool acked = false;
    // Purging before each send keeps bytes left from an earlier attempt from being read as this
    // attempt's reply.
    port.purge();
    const std::size_t written = SendRequest(link, device, request.data(), request.size());
    int waiting = 0;
    // When nothing was written, waiting stays 0, so neither the prefix nor the reply is read and
    // the attempt can only fail.
    if (written > 0) {
        const PortCount reply =
            waitForBytes(port, link.clock, static_cast<int>(kWriteReplySize), record.replyTimeout,
                         {WaitStart::LookFirst, kReplyStepCount, false});
        if (reply.failed)
            return acked;
        waiting = reply.count;
        // A device with replyTimeout 0 counts as acknowledged at once. Zeroing waiting keeps any
        // bytes that did arrive from being read.
        if (record.replyTimeout == 0) {
            waiting = 0;
            acked = true;
        }
    }
    bool queueHolds = true;
    const int threshold = PrefixThreshold(rules.prefix);
    // waiting is not reduced after the prefix is taken. With AtFiveBytes and 6 bytes waiting, the
    // prefix is read, but 6 < 8 skips the reply. With 10 bytes waiting, both the prefix and the
    // reply are read.
    if (threshold > 0 && waiting >= threshold) {
        std::array<std::uint8_t, kPrefixSize> prefix{};
        const PortCount got = ReadTraced(link, device, prefix.data(), prefix.size());
        if (got.failed)
            return acked;
        // A short prefix read leaves the queue in doubt, so the reply read below is skipped.
        queueHolds = got.count == static_cast<int>(prefix.size());
    }
    if (queueHolds && waiting >= static_cast<int>(kWriteReplySize)) {
        std::array<std::uint8_t, kWriteReplySize> reply{};
        const PortCount got = ReadTraced(link, device, reply.data(), reply.size());
        if (got.failed)
            return acked;
        // A short reply read leaves acked false.
        if (got.count == static_cast<int>(reply.size()))
            acked = ReplyAcknowledges(reply, rules, device.state.crcOrder);
    }
    // This pause follows every attempt that gets this far, acknowledged or not; the early returns
    // on port failure skip it.
    if (rules.extraPauseMs > 0)
        link.clock.sleepMs(rules.extraPauseMs);
    return acked;
}

}  // namespace

// reply[0] is a single byte compared with the 16-bit station, so a station above 255 never
// matches.
bool ReplyAcknowledges(std::span<const std::uint8_t, kWriteReplySize> reply,
                       const ExchangeRules& rules, std::uint8_t crcOrder) {
    if (reply[0] != rules.station)
        return false;
    // An empty accepted list means no reply can acknowledge.
    if (std::find(rules.accepted.begin(), rules.accepted.end(), reply[1]) == rules.accepted.end())
        return false;
    return CrcMatches(reply.data(), kWriteReplySize - 2, crcOrder);
}

bool WriteExchange(PortLink& link, DeviceCall device, std::span<const std::uint8_t> request,
                   const ExchangeRules& rules) {
    bool acked = false;
    // After a failed attempt the 300 ms pause runs even when it was the last one. Three failures
    // therefore end after three pauses.
    for (int attempt = 0; attempt < kWriteAttempts; ++attempt) {
        acked = RunAttempt(link, device, request, rules);
        if (acked || rules.singleAttempt)
            break;
        link.clock.sleepMs(kWriteRetryPauseMs);
    }
    return acked;
}

}  // namespace dravensil
