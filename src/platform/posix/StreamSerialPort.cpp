/*
 * Carries a serial line's bytes over TCP. pull drains the socket in bounded slices through the
 * subclass's takeIncoming, which feeds appendData into a capped receive queue that read and
 * bytesWaiting serve. Writes are encoded by the subclass, sent with a deadline, then paced by the
 * character time that setCharacterTiming derives from the line settings. Any receive or send
 * failure sets failed_ for good: later pulls and sends fail, but read still hands out bytes
 * already queued before it returns -1.
 */
#include "platform/posix/StreamSerialPort.h"

#include <time.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "platform/posix/FdWait.h"

namespace dravensil {

namespace {

// A read waits at least kReadFloorMs, or n character times plus kReadSlackMs when that is longer.
// A write gets kWriteSlackMs beyond its line time to reach the socket.
constexpr std::uint64_t kReadFloorMs = 100;
constexpr std::uint64_t kReadSlackMs = 50;
constexpr std::uint64_t kWriteSlackMs = 1000;
// Size of the stack buffer each receive fills. pull also caps each receive by what is left of
// kQueueCapacity for that call.
constexpr std::size_t kChunk = 1024;
// One pull takes at most this long: a server that sends without end cannot hold the caller.
constexpr std::uint64_t kPullLimitMs = 50;

// Bits of one character: start, data, parity, stop.
std::uint64_t characterBits(const LineSettings& s) {
    // Start bit plus data bits, one parity bit unless None, and one stop bit or else two; 8N1
    // gives 1+8+0+1 = 10 bits and 7E2 gives 1+7+1+2 = 11.
    std::uint64_t bits = 1U + s.dataBits.value_or(8);
    bits += s.parity.value_or(Parity::None) == Parity::None ? 0U : 1U;
    bits += s.stopBits.value_or(StopBits::One) == StopBits::One ? 1U : 2U;
    return bits;
}

// Loops on the monotonic clock because nanosleep can end early, and its remaining time is not
// kept.
void sleepUntilMs(std::uint64_t deadlineMs) {
    for (std::uint64_t now = monotonicNowMs(); now < deadlineMs; now = monotonicNowMs()) {
        const std::uint64_t left = deadlineMs - now;
        const timespec pause{static_cast<time_t>(left / 1000U),
                             static_cast<long>((left % 1000U) * 1'000'000U)};
        ::nanosleep(&pause, nullptr);
    }
}

}  // namespace

// A field that is set in from replaces the one in into; an unset field leaves into as it was.
void overlaySettings(LineSettings& into, const LineSettings& from) {
    const auto take = [](auto& kept, const auto& given) {
        if (given) {
            kept = given;
        }
    };
    take(into.baudRate, from.baudRate);
    take(into.dataBits, from.dataBits);
    take(into.stopBits, from.stopBits);
    take(into.parity, from.parity);
    take(into.parityCheck, from.parityCheck);
    take(into.flow, from.flow);
}

StreamSerialPort::StreamSerialPort(TcpStream stream) : stream_(std::move(stream)) {
    setCharacterTiming(LineSettings{});
}

void StreamSerialPort::setCharacterTiming(const LineSettings& settings) {
    const std::uint32_t baud = settings.baudRate.value_or(kDefaultBaudRate);
    // Microseconds per character, rounded up. At 9600 8N1: (10 * 1,000,000 + 9599) / 9600 = 1042.
    // A baud of 0 gives 0, so there is no write pacing and reads wait only the floor.
    characterTimeUs_ = baud == 0 ? 0 : (characterBits(settings) * 1'000'000U + baud - 1) / baud;
}

void StreamSerialPort::appendData(std::span<const std::uint8_t> data) {
    // The min keeps room from wrapping below zero. Bytes past the room are dropped from the tail
    // of data.
    const std::size_t room = kQueueCapacity - std::min(queue_.size(), kQueueCapacity);
    const std::size_t kept = std::min(room, data.size());
    queue_.insert(queue_.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(kept));
}

bool StreamSerialPort::pull() {
    std::array<std::uint8_t, kChunk> chunk{};
    const std::uint64_t until = monotonicNowMs() + kPullLimitMs;
    std::size_t taken = 0;
    // Stops after one queue's worth of wire bytes in this call, when receive finds nothing more,
    // on failure, or once kPullLimitMs has passed. taken counts raw bytes, not bytes queued.
    while (!failed_ && taken < kQueueCapacity) {
        const int got =
            stream_.receive(chunk.data(), std::min(chunk.size(), kQueueCapacity - taken));
        // Peer closed or error: the flag is never cleared.
        if (got < 0) {
            failed_ = true;
            break;
        }
        if (got == 0) {
            break;
        }
        taken += static_cast<std::size_t>(got);
        takeIncoming(std::span<const std::uint8_t>(chunk.data(), static_cast<std::size_t>(got)));
        if (monotonicNowMs() >= until) {
            break;
        }
    }
    return !failed_;
}

bool StreamSerialPort::pullUntil(std::uint64_t deadlineMs) {
    // Returns false without pulling once the deadline has passed, so read's loop ends even while
    // data keeps arriving.
    if (failed_ || monotonicNowMs() >= deadlineMs || !stream_.waitReadable(deadlineMs)) {
        return false;
    }
    return pull();
}

bool StreamSerialPort::send(std::span<const std::uint8_t> bytes, std::uint64_t deadlineMs) {
    // A timeout counts as failure too, so a stalled send ends the connection.
    if (failed_ || !stream_.sendAll(bytes.data(), bytes.size(), deadlineMs)) {
        failed_ = true;
    }
    return !failed_;
}

int StreamSerialPort::bytesWaiting() {
    // Pulls first so the count includes what has just arrived. Returns -1 once failed, even if
    // bytes are still queued.
    if (!pull()) {
        return -1;
    }
    return static_cast<int>(queue_.size());
}

int StreamSerialPort::read(std::uint8_t* buffer, std::size_t n) {
    // For n = 100 at 9600 8N1: 100 * 1042 / 1000 + 50 = 154 ms. For n = 10: 10 + 50 = 60, so the
    // 100 ms floor applies.
    const std::uint64_t deadline =
        monotonicNowMs() +
        std::max<std::uint64_t>(kReadFloorMs, n * characterTimeUs_ / 1000U + kReadSlackMs);
    pull();
    while (queue_.size() < n && pullUntil(deadline)) {
    }
    // After a failure, queued bytes are still returned; -1 comes only once the queue is empty.
    if (failed_ && queue_.empty()) {
        return -1;
    }
    const std::size_t got = std::min(n, queue_.size());
    // The deadline passed with nothing queued.
    if (got == 0) {
        return 0;
    }
    std::memcpy(buffer, queue_.data(), got);
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(got));
    return static_cast<int>(got);
}

int StreamSerialPort::write(const std::uint8_t* data, std::size_t n) {
    const std::uint64_t start = monotonicNowMs();
    // 100 bytes at 1042 µs per character give 104 ms. The send deadline is then start + 1104 and
    // the return comes no earlier than start + 104.
    const std::uint64_t lineMs = n * characterTimeUs_ / 1000U;
    std::vector<std::uint8_t> wire;
    wire.reserve(n);
    encodeOutgoing(std::span<const std::uint8_t>(data, n), wire);
    if (!send(wire, start + lineMs + kWriteSlackMs)) {
        return -1;
    }
    sleepUntilMs(start + lineMs);
    // Reports n, the caller's byte count, not the encoded wire size.
    return static_cast<int>(n);
}

bool StreamSerialPort::purge() {
    // Pulls first so that bytes already arrived are discarded too. The remote side is purged only
    // while the connection is alive.
    pull();
    queue_.clear();
    if (!failed_) {
        purgeRemote();
    }
    return !failed_;
}

}  // namespace dravensil
