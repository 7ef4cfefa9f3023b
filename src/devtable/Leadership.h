#pragma once
// Leadership among drivers that share one device table: of the drivers of one name, only the
// one that leads polls. The engine behind it is hidden; the PostgreSQL realisation holds a lock
// on a connection of its own, which the server gives up when that connection's session ends.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dravensil {

// The driver that leads, as it wrote itself into the table when it took leadership.
struct LeaderInfo {
    std::string host;          // its machine's host name
    std::int64_t pid = 0;      // its process id
    std::int64_t sinceMs = 0;  // when it took leadership, ms since 1970 (UTC)
};

// Thread safety: one thread at a time. No call blocks longer than the deadline it is given (a
// connection attempt: the engine's own connect bound, stated by the realisation).
class Leadership {
public:
    virtual ~Leadership() = default;

    // Tries once to take leadership; true when this driver now leads (it has then written
    // itself in as the leader). False when another driver leads or the engine cannot be
    // reached in time (lastError() says which).
    virtual bool tryLead(int deadlineMs) = 0;
    // While leading: waits up to waitMs for news on the leadership connection, then checks
    // within deadlineMs that it still stands. False as soon as the connection is lost or the
    // check gets no answer in time: this driver then no longer leads.
    virtual bool holdFor(int waitMs, int deadlineMs) = 0;
    // The driver that leads now, when one does and it could be read within deadlineMs.
    virtual std::optional<LeaderInfo> leader(int deadlineMs) = 0;
    // Why the latest call failed, naming the server without credentials; empty when none did.
    virtual const std::string& lastError() const = 0;
};

// The lock key of a driver name, shared with integrators: the pair (first, second) of 32-bit
// keys, first the table's mark 0x4B445442, second the 32-bit FNV-1a hash of the name's bytes
// (offset basis 0x811C9DC5, prime 0x01000193), both taken as signed 32-bit integers.
struct LeadershipKey {
    std::int32_t first = 0;
    std::int32_t second = 0;
};
LeadershipKey LeadershipKeyOf(std::string_view driverName);

// "YYYY-MM-DD HH:MM:SS UTC" of ms since 1970, as leadership times are shown.
std::string UtcText(std::int64_t ms);

}  // namespace dravensil
