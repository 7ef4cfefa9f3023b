#include "writes/WriteExchange.h"

#include <algorithm>
#include <array>
#include <exception>

#include "serial/Frame.h"

namespace dravensil {

namespace {

constexpr int kReplyPollStepMs = 10;            // time-out counted per queue check
constexpr std::uint32_t kReplyPollSleepMs = 5;  // sleep between queue checks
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

// Polls the receive queue until a whole reply waits or replyTimeout runs out (counted 10 per
// 5 ms sleep). Returns the count of the last check; PortFailure when the port has failed.
int WaitForReply(SerialPort& port, Clock& clock, std::uint16_t replyTimeout) {
    int waiting = 0;
    for (int t = 0; t < replyTimeout; t += kReplyPollStepMs) {
        waiting = BytesWaiting(port);
        if (waiting >= static_cast<int>(kWriteReplySize))
            break;
        clock.sleepMs(kReplyPollSleepMs);
    }
    return waiting;
}

// Reads up to n bytes into buffer and traces those that came. Returns whether all n came;
// PortFailure when the port has failed.
bool ReadTraced(PortContext& ctx, std::uint16_t d, std::uint8_t* buffer, std::size_t n) {
    const int got = ReadBytes(*ctx.port, buffer, n);
    if (got > 0)
        ReportFrame(ctx, d, FrameDirection::Received, buffer, static_cast<std::size_t>(got));
    return got == static_cast<int>(n);
}

// One attempt. acked is set as soon as the attempt knows it, so that a fault raised later in
// the attempt leaves what was decided.
void RunAttempt(PortContext& ctx, std::uint16_t d, std::span<const std::uint8_t> request,
                const ExchangeRules& rules, bool& acked) {
    SerialPort& port = *ctx.port;
    const DevDataStruct& record = ctx.rec(d);
    acked = false;
    port.purge();
    const std::size_t written = SendRequest(ctx, d, request.data(), request.size());
    int waiting = 0;
    if (written > 0) {
        waiting = WaitForReply(port, ctx.env.clock, record.replyTimeout);
        if (record.replyTimeout == 0) {
            waiting = 0;
            acked = true;
        }
    }
    bool queueHolds = true;
    const int threshold = PrefixThreshold(rules.prefix);
    if (threshold > 0 && waiting >= threshold) {
        std::array<std::uint8_t, kPrefixSize> prefix{};
        queueHolds = ReadTraced(ctx, d, prefix.data(), prefix.size());
    }
    if (queueHolds && waiting >= static_cast<int>(kWriteReplySize)) {
        std::array<std::uint8_t, kWriteReplySize> reply{};
        if (ReadTraced(ctx, d, reply.data(), reply.size()))
            acked = ReplyAcknowledges(reply, rules, ctx.dev(d).crcOrder);
    }
    if (rules.extraPauseMs > 0)
        ctx.env.clock.sleepMs(rules.extraPauseMs);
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
        try {
            RunAttempt(ctx, d, request, rules, acked);
        } catch (const std::exception&) {
            // A fault of the port or of a trace ends the attempt; the attempt counts as it stood.
        }
        if (acked || rules.singleAttempt)
            break;
        ctx.env.clock.sleepMs(kWriteRetryPauseMs);
    }
    return acked;
}

}  // namespace dravensil
