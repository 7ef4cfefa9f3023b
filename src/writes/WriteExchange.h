#pragma once
// The exchange of one write request: up to three attempts 300 ms apart, each sending the
// request, polling for the 8-byte reply and checking station, function code and CRC.
#include <cstdint>
#include <span>

#include "link/DeviceCall.h"
#include "link/PortLink.h"

namespace dravensil {

inline constexpr int kWriteAttempts = 3;
inline constexpr std::uint32_t kWriteRetryPauseMs = 300;
inline constexpr std::uint32_t kSecondCoilBytePauseMs = 10;
inline constexpr std::size_t kWriteReplySize = 8;

inline constexpr std::uint8_t kBlockReplyFunctions[] = {15, 16};
inline constexpr std::uint8_t kCoilReplyFunctions[] = {5};
inline constexpr std::uint8_t kRegisterReplyFunctions[] = {6};

// When the reply's 2-byte radio prefix is read ahead of it.
enum class PrefixRule {
    AtFiveBytes,   // at least 5 bytes waiting: block requests of standard kinds
    AtEightBytes,  // at least 8 bytes waiting: single-point requests of standard kinds
    Never,         // replies without prefix: self-defined device types
};

// How one request is exchanged.
struct ExchangeRules {
    std::uint16_t station = 0;                    // station the reply must name, compared in full
    std::span<const std::uint8_t> accepted;       // function codes that acknowledge
    PrefixRule prefix = PrefixRule::AtFiveBytes;  // when the prefix is read
    bool singleAttempt = false;                   // one attempt, nothing retried
    std::uint32_t extraPauseMs = 0;               // pause after every attempt
};

// The outcome of a command of several requests: good only when it sent at least one request and
// every request it sent was acknowledged, so that a request given up early is never hidden by a
// later good one.
class WriteOutcome {
public:
    void add(bool acked) {
        sent_ = true;
        allAcked_ = allAcked_ && acked;
    }
    bool sent() const { return sent_; }
    bool good() const { return sent_ && allAcked_; }

private:
    bool sent_ = false;
    bool allAcked_ = true;
};

// True when an 8-byte reply names the station and an accepted function code and carries the CRC
// of its first six bytes in the device's byte order.
bool ReplyAcknowledges(std::span<const std::uint8_t, kWriteReplySize> reply,
                       const ExchangeRules& rules, std::uint8_t crcOrder);

// Exchanges request (a complete frame with CRC, no prefix) with the device through link.port,
// which must be open. Returns writeAcked. Every attempt is traced: one send record and up to two
// receive records with the bytes actually read.
bool WriteExchange(PortLink& link, DeviceCall device, std::span<const std::uint8_t> request,
                   const ExchangeRules& rules);

}  // namespace dravensil
