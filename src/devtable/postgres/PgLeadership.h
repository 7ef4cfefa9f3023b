#pragma once
// Leadership on PostgreSQL: a session-level advisory lock, keyed by the driver name
// (LeadershipKeyOf), held on a connection of its own. The server gives the lock up when that
// session ends: the process died (its socket closed), an administrator ended it, the server
// restarted, or the server's keep-alive found the leader's machine or network gone. Every call
// runs asynchronously and waits on the socket with a deadline, so that a dead network never
// holds the caller longer than it asked.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "devtable/Leadership.h"

struct pg_conn;
struct pg_result;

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
    ~PgLeadership() override;
    PgLeadership(const PgLeadership&) = delete;
    PgLeadership& operator=(const PgLeadership&) = delete;

    bool tryLead(int deadlineMs) override;
    bool holdFor(int waitMs, int deadlineMs) override;
    std::optional<LeaderInfo> leader(int deadlineMs) override;
    const std::string& lastError() const override { return error_; }

private:
    using Deadline = std::chrono::steady_clock::time_point;
    bool connect();
    // Runs one statement with text parameters; the result, or nullptr with error_ set (the
    // connection is then closed when it broke or the deadline passed).
    pg_result* run(const char* sql, const std::vector<std::string>& params, Deadline deadline);
    bool runCommand(const char* sql, const std::vector<std::string>& params, Deadline deadline);
    void close();

    std::string uri_;
    std::string driverName_;
    std::string hostName_;
    std::int64_t processId_;
    std::string serverName_;
    LeadershipKey key_;
    pg_conn* conn_ = nullptr;
    bool leads_ = false;
    std::string error_;
};

}  // namespace dravensil
