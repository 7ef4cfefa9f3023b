#include "devtable/postgres/PgLeadership.h"

#include <utility>

namespace dravensil {
namespace {

// The table the leader writes itself into, one row per driver name; backend_pid is the
// server process of its leadership session, so that a row whose session has ended reads as no
// leader.
constexpr const char* kLeadersTable = R"sql(
CREATE TABLE IF NOT EXISTS dravensil_leaders (
    driver text PRIMARY KEY,
    host text NOT NULL,
    pid bigint NOT NULL,
    backend_pid integer NOT NULL,
    since timestamptz NOT NULL
))sql";

constexpr const char* kWriteLeader = R"sql(
INSERT INTO dravensil_leaders (driver, host, pid, backend_pid, since)
VALUES ($1, $2, $3::bigint, pg_backend_pid(), now())
ON CONFLICT (driver) DO UPDATE SET host = EXCLUDED.host, pid = EXCLUDED.pid,
    backend_pid = EXCLUDED.backend_pid, since = EXCLUDED.since)sql";

constexpr const char* kReadLeader = R"sql(
SELECT l.host, l.pid, (extract(epoch FROM l.since) * 1000)::bigint
FROM dravensil_leaders l JOIN pg_stat_activity a ON a.pid = l.backend_pid
WHERE l.driver = $1)sql";

// The leadership connection: named for the server's list of sessions, bounded in its connection
// attempt, and watched by TCP keep-alive from both sides. The URI's own options pass through
// (its application name replaces the default); the keep-alive and the connect bound come after
// it, so that they hold.
PgConnectionOptions leadershipOptions() {
    const std::string idle = std::to_string(kLeaderKeepIdleSeconds);
    const std::string interval = std::to_string(kLeaderKeepIntervalSeconds);
    const std::string count = std::to_string(kLeaderKeepCount);
    const std::string userTimeout = std::to_string(kLeaderUserTimeoutMs);
    PgConnectionOptions options;
    options.applicationName = "dravensil leadership";
    options.connectSeconds = kLeaderConnectSeconds;
    options.connectOptions = {{"keepalives", "1"},
                              {"keepalives_idle", idle},
                              {"keepalives_interval", interval},
                              {"keepalives_count", count},
                              {"tcp_user_timeout", userTimeout}};
    // The server's side of the same watch: it ends the session of a leader gone silent.
    options.settings = "SET tcp_keepalives_idle = " + idle +
                       "; SET tcp_keepalives_interval = " + interval +
                       "; SET tcp_keepalives_count = " + count +
                       "; SET tcp_user_timeout = " + userTimeout + "; SET statement_timeout = 5000";
    // The server's notices ("relation ... already exists, skipping") are no news to anyone.
    options.quietNotices = true;
    // Its calls end by deadlines of their own (a check's, a try's), so a message names none.
    options.statedWaitSeconds.reset();
    return options;
}

PgClock::time_point deadlineIn(int ms) {
    return PgClock::now() + std::chrono::milliseconds(ms);
}

}  // namespace

PgLeadership::PgLeadership(std::string uri, std::string driverName, std::string hostName,
                           std::int64_t processId)
    : driverName_(std::move(driverName)),
      hostName_(std::move(hostName)),
      processId_(processId),
      key_(LeadershipKeyOf(driverName_)),
      conn_(std::move(uri), {}, false, leadershipOptions()) {}

bool PgLeadership::open() {
    if (conn_.isOpen())
        return true;
    leads_ = false;
    conn_.setDeadline(PgClock::now() + std::chrono::seconds(kLeaderConnectSeconds));
    if (conn_.ensureOpen())
        return true;
    error_ = conn_.name() + ": " + conn_.error();
    return false;
}

bool PgLeadership::succeeded(bool ok) {
    if (ok && conn_.isOpen())
        return true;
    if (!conn_.isOpen())
        leads_ = false;
    error_ = conn_.name() + ": " + (ok ? "the connection to the server broke" : conn_.error());
    return false;
}

bool PgLeadership::tryLead(int deadlineMs) {
    error_.clear();
    const PgClock::time_point deadline = deadlineIn(deadlineMs);
    if (leads_)
        return holdFor(0, deadlineMs);
    if (!open())
        return false;
    conn_.setDeadline(deadline);
    PgResult taken;
    if (!succeeded(conn_.runText("SELECT pg_try_advisory_lock($1::integer, $2::integer)",
                                 PgParams().integer(key_.first).integer(key_.second), false,
                                 &taken)))
        return false;
    if (taken.rows() != 1 || taken.value(0, 0) != "t") {
        error_ = "another driver leads";
        return false;
    }
    leads_ = true;
    // Who leads is shown to the others; leadership does not depend on it being written.
    if (!succeeded(conn_.exec(kLeadersTable)) && !conn_.isOpen())
        return false;
    if (!succeeded(conn_.runText(kWriteLeader,
                                 PgParams().text(driverName_).text(hostName_).integer(processId_),
                                 false)) &&
        !conn_.isOpen())
        return false;
    return leads_;
}

bool PgLeadership::holdFor(int waitMs, int deadlineMs) {
    if (!leads_ || !conn_.isOpen()) {
        leads_ = false;
        error_ = conn_.name() + ": the leadership connection is closed";
        return false;
    }
    // News on an idle connection is the server ending the session (an administrator, a
    // restart): it shows at once instead of at the next check.
    if (!succeeded(conn_.waitIdle(std::chrono::milliseconds(waitMs))))
        return false;
    conn_.setDeadline(deadlineIn(deadlineMs));
    return succeeded(conn_.exec("SELECT 1")) && leads_;
}

std::optional<LeaderInfo> PgLeadership::leader(int deadlineMs) {
    const PgClock::time_point deadline = deadlineIn(deadlineMs);
    if (!open())
        return std::nullopt;
    conn_.setDeadline(deadline);
    PgResult found;
    if (!succeeded(conn_.runText(kReadLeader, PgParams().text(driverName_), false, &found)))
        return std::nullopt;
    if (found.rows() != 1)
        return std::nullopt;
    return LeaderInfo{std::string(found.value(0, 0)), found.integer(0, 1), found.integer(0, 2)};
}

}  // namespace dravensil
