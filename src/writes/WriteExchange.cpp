#include "writes/WriteExchange.h"

#include <algorithm>
#include <array>

#include "link/WaitForBytes.h"
#include "serial/Frame.h"

namespace dravensil {

namespace {

constexpr std::uint32_t kReplyStepCount = 10;  // time-out counted per 5 ms queue check
constexpr std::size_t kPrefixSize = 2;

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
PortCount ReadTraced(PortContext& ctx, std::uint16_t d, std::uint8_t* buffer, std::size_t n) {
    const PortCount got = ReadBytes(*ctx.link.port, buffer, n);
    if (got.count > 0)
        ReportFrame(ctx.link, ctx.call(d), FrameDirection::Received, buffer,
                    static_cast<std::size_t>(got.count));
    return got;
}

// One attempt; returns whether it was acknowledged. A port failure ends the attempt with what it
// had decided so far.
bool RunAttempt(PortContext& ctx, std::uint16_t d, std::span<const std::uint8_t> request,
                const ExchangeRules& rules) {
    SerialPort& port = *ctx.link.port;
    const DevDataStruct& record = ctx.rec(d);
    bool acked = false;
    port.purge();
    const std::size_t written = SendRequest(ctx.link, ctx.call(d), request.data(), request.size());
    int waiting = 0;
    if (written > 0) {
        const PortCount reply =
            waitForBytes(port, ctx.env.clock, static_cast<int>(kWriteReplySize),
                         record.replyTimeout, {WaitStart::LookFirst, kReplyStepCount, false});
        if (reply.failed)
            return acked;
        waiting = reply.count;
        if (record.replyTimeout == 0) {
            waiting = 0;
            acked = true;
        }
    }
    bool queueHolds = true;
    const int threshold = PrefixThreshold(rules.prefix);
    if (threshold > 0 && waiting >= threshold) {
        std::array<std::uint8_t, kPrefixSize> prefix{};
        const PortCount got = ReadTraced(ctx, d, prefix.data(), prefix.size());
        if (got.failed)
            return acked;
        queueHolds = got.count == static_cast<int>(prefix.size());
    }
    if (queueHolds && waiting >= static_cast<int>(kWriteReplySize)) {
        std::array<std::uint8_t, kWriteReplySize> reply{};
        const PortCount got = ReadTraced(ctx, d, reply.data(), reply.size());
        if (got.failed)
            return acked;
        if (got.count == static_cast<int>(reply.size()))
            acked = ReplyAcknowledges(reply, rules, ctx.dev(d).crcOrder);
    }
    if (rules.extraPauseMs > 0)
        ctx.env.clock.sleepMs(rules.extraPauseMs);
    return acked;
}

}  // namespace

bool ReplyAcknowledges(std::span<const std::uint8_t, kWriteReplySize> reply,
                       const ExchangeRules& rules, std::uint8_t crcOrder) {
    if (reply[0] != rules.station)
        return false;
    if (std::find(rules.accepted.begin(), rules.accepted.end(), reply[1]) == rules.accepted.end())
        return false;
    return CrcMatches(reply.data(), kWriteReplySize - 2, crcOrder);
}

bool WriteExchange(PortContext& ctx, std::uint16_t d, std::span<const std::uint8_t> request,
                   const ExchangeRules& rules) {
    bool acked = false;
    for (int attempt = 0; attempt < kWriteAttempts; ++attempt) {
        acked = RunAttempt(ctx, d, request, rules);
        if (acked || rules.singleAttempt)
            break;
        ctx.env.clock.sleepMs(kWriteRetryPauseMs);
    }
    return acked;
}

}  // namespace dravensil
