#pragma once
// One device's line statistics: what its port thread counted since it started, as the thread
// keeps it and as the table's line_stats keeps it (one row per device of the driver). Stored as
// SQL columns, not as a byte image, so no layout is fixed here.
#include <array>
#include <cstddef>
#include <cstdint>

namespace dravensil {

// Modbus exception codes are one byte: every code has its own counter.
inline constexpr std::size_t kExceptionCodes = 256;

struct LineStatsRow {
    std::uint16_t device = 0;            // device number
    std::uint16_t port = 0;              // COM number of the port thread that counts it
    std::uint32_t requests = 0;          // read requests that went on the line
    std::uint32_t goodReplies = 0;       // replies to them read, checked and placed
    std::uint32_t noResponse = 0;        // requests that got no reply in time
    std::uint32_t crcErrors = 0;         // replies whose checksum did not match
    std::uint32_t headerErrors = 0;      // replies with a wrong header or a wrong length
    std::uint32_t exceptionReplies = 0;  // Modbus exception replies, every code
    std::uint32_t otherFailures = 0;     // failed requests of no class above (a port fault)
    std::uint32_t writeAttempts = 0;     // write commands taken from the host
    std::uint32_t writeFailures = 0;     // write commands that ended unacknowledged
    std::uint32_t rttLastMs = 0;         // request to end of reply, latest timed exchange
    std::uint64_t rttTotalMs = 0;        // sum over the timed exchanges
    std::uint32_t rttSamples = 0;        // timed exchanges (good ones only)
    std::int64_t lastGoodReadMs = 0;     // Unix ms of the latest good read; 0 = never
    std::int64_t lastOfflineMs = 0;      // Unix ms the device last went offline; 0 = never
    std::array<std::uint32_t, kExceptionCodes> exceptionsByCode{};  // by exception code

    bool operator==(const LineStatsRow&) const = default;
};

}  // namespace dravensil
