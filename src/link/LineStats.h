#pragma once
// Per-device line statistics of one port thread: requests and how they ended, writes, round
// trips, the latest good read and the latest offline transition. Counting is plain integer
// arithmetic in the thread; the link notes each request and each reply byte run, and the poll
// cycle classifies a dialogue's result once, when it gets it. The rows go into the table about
// once a second (poll/LineStatsStore.h).
//
// Thread safety: owned and used by its port thread alone.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "devtable/LineStatsRow.h"

namespace dravensil {

// How a failed request ended, as its dialogue left the prompt text.
enum class RequestFailure { NoResponse, Crc, HeaderOrLength, Exception, Other };

struct FailureClass {
    RequestFailure kind;
    std::uint8_t exceptionCode = 0;  // for Exception
};

// Classifies the failed last request of a dialogue from its prompt text; replied says whether
// any reply byte was read after that request. A reply of the right station with the function
// code + 0x80 is an exception reply, whose code the header text shows.
FailureClass ClassifyFailure(std::string_view prompt, bool replied);

class LineStatsBook {
public:
    explicit LineStatsBook(std::uint16_t portNumber) : port_(portNumber) {}

    // The link: a request of device d went on the line / reply bytes of device d were read.
    // Times on the clock's monotonic scale.
    void requestSent(std::uint16_t d, std::uint64_t monotonicMs);
    void replyRead(std::uint16_t d, std::uint64_t monotonicMs);

    // The poll cycle: a read dialogue of device d ended. Its requests before the last one were
    // answered well (a dialogue stops at its first failure); the last one ended as success and
    // prompt say. A good read is timed and stamped with unixMs.
    void readDone(std::uint16_t d, bool success, std::string_view prompt, std::int64_t unixMs);
    // A write command of device d ended (taken from the host, acknowledged).
    void writeDone(std::uint16_t d, bool taken, bool acked);
    // The bookkeeping reported device d offline.
    void wentOffline(std::uint16_t d, std::int64_t unixMs);

    // The rows of the devices counted so far, and whether any changed since the last store.
    std::span<const LineStatsRow> rows() const { return rows_; }
    bool changed() const { return changed_; }
    // Whether a store is allowed at monotonicMs: the first one at once, then one a second.
    bool storeDue(std::uint64_t monotonicMs) const;
    // A store was tried at monotonicMs; stored says whether the table took the rows.
    void storeTried(std::uint64_t monotonicMs, bool stored);

private:
    // The requests of device d not yet classified, and the timing of the latest one.
    struct Exchange {
        std::uint32_t unclassified = 0;
        std::uint64_t sentMs = 0;
        std::uint64_t replyMs = 0;
        bool replied = false;  // reply bytes were read after the latest request
    };

    std::size_t slot(std::uint16_t d);  // index of device d's row, made on first use
    void timeReply(LineStatsRow& row, const Exchange& exchange);

    std::uint16_t port_;
    std::vector<std::uint16_t> slots_;  // by device number: index + 1 into rows_, 0 = none yet
    std::vector<LineStatsRow> rows_;
    std::vector<Exchange> exchanges_;  // parallel to rows_
    bool changed_ = false;
    std::optional<std::uint64_t> lastStoreMs_;
};

}  // namespace dravensil
