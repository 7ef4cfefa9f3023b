#pragma once
// Leadership on PostgreSQL: a session-level advisory lock, keyed by the driver name
// (LeadershipKeyOf), held on a connection of its own. The server gives the lock up when that
// session ends: the process died (its socket closed), an administrator ended it, the server
// restarted, or the server's keep-alive found the leader's machine or network gone. Every call
// runs asynchronously and waits on the socket with a deadline, so that a dead network never
// holds the caller longer than it asked.
#include <cstdint>
#include <string>

#include "devtable/Leadership.h"
#include "devtable/postgres/PgConnection.h"

namespace dravensil {

// How the server finds a leader gone silent: TCP keep-alive after kLeaderKeepIdleSeconds of
// silence, probes kLeaderKeepIntervalSeconds apart, and the connection given up once nothing
// has come for kLeaderUserTimeoutMs (kLeaderKeepCount probes without it). The leader checks its
// lock every half second, so the server ends the session of a leader cut off no earlier than
// kLeaderUserTimeoutMs after its last answered check, and within kLeaderServerBoundMs of it: the
// last the server hears is the leader's acknowledgement of that answer, which a client may
// delay by up to 200 ms.
inline constexpr int kLeaderKeepIdleSeconds = 3;
inline constexpr int kLeaderKeepIntervalSeconds = 1;
inline constexpr int kLeaderKeepCount = 3;
inline constexpr int kLeaderUserTimeoutMs = 6000;
inline constexpr int kLeaderServerBoundMs = kLeaderUserTimeoutMs + 500;
// libpq's bound on one connection attempt, in seconds (its smallest useful value).
inline constexpr int kLeaderConnectSeconds = 2;

class PgLeadership final : public Leadership {
public:
    // uri: the device table's URI; driverName: whose leadership it is. Connects at the first
    // call, and again at the first call after the connection was lost.
    PgLeadership(std::string uri, std::string driverName, std::string hostName,
                 std::int64_t processId);
    PgLeadership(const PgLeadership&) = delete;
    PgLeadership& operator=(const PgLeadership&) = delete;

    bool tryLead(int deadlineMs) override;
    bool holdFor(int waitMs, int deadlineMs) override;
    std::optional<LeaderInfo> leader(int deadlineMs) override;
    const std::string& lastError() const override { return error_; }

private:
    // Opens the connection when it is closed, within kLeaderConnectSeconds whatever the call's
    // deadline; false with error_ set when it cannot be.
    bool open();
    // What a call on the connection gave: false with error_ set when it failed or left the
    // connection closed (broken, or no answer in time), which ends leadership: the server then
    // gives the lock up.
    bool succeeded(bool ok);

    std::string driverName_;
    std::string hostName_;
    std::int64_t processId_;
    LeadershipKey key_;
    PgConnection conn_;
    bool leads_ = false;
    std::string error_;
};

}  // namespace dravensil
