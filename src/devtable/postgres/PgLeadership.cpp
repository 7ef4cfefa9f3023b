#include "devtable/postgres/PgLeadership.h"

#include <libpq-fe.h>
#include <poll.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "devtable/postgres/PgConnection.h"

namespace dravensil {
namespace {

using Clock = std::chrono::steady_clock;

std::string trimmedMessage(const char* message) {
    std::string text = message ? message : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

// Milliseconds left until deadline, at least 0.
int msLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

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

}  // namespace

PgLeadership::PgLeadership(std::string uri, std::string driverName, std::string hostName,
                           std::int64_t processId)
    : uri_(std::move(uri)),
      driverName_(std::move(driverName)),
      hostName_(std::move(hostName)),
      processId_(processId),
      serverName_(PgServerName(uri_)),
      key_(LeadershipKeyOf(driverName_)) {}

PgLeadership::~PgLeadership() {
    close();
}

void PgLeadership::close() {
    if (conn_)
        PQfinish(conn_);
    conn_ = nullptr;
    leads_ = false;
}

bool PgLeadership::connect() {
    if (conn_)
        return true;
    // The URI's own options pass through (its application name replaces the default before
    // it); the keep-alive and the connect bound come after it, so that they hold.
    const std::string wait = std::to_string(kLeaderConnectSeconds);
    const std::string idle = std::to_string(kLeaderKeepIdleSeconds);
    const std::string interval = std::to_string(kLeaderKeepIntervalSeconds);
    const std::string count = std::to_string(kLeaderKeepCount);
    const std::string userTimeout = std::to_string(kLeaderUserTimeoutMs);
    const char* keywords[] = {"application_name", "dbname",           "connect_timeout",
                              "keepalives",       "keepalives_idle",  "keepalives_interval",
                              "keepalives_count", "tcp_user_timeout", nullptr};
    const char* values[] = {
        "dravensil leadership", uri_.c_str(),  wait.c_str(),        "1",    idle.c_str(),
        interval.c_str(),       count.c_str(), userTimeout.c_str(), nullptr};
    PGconn* conn = PQconnectdbParams(keywords, values, 1);
    if (!conn) {
        error_ = serverName_ + ": cannot reach the server (out of memory)";
        return false;
    }
    if (PQstatus(conn) != CONNECTION_OK || PQsetnonblocking(conn, 1) != 0) {
        error_ = serverName_ + ": cannot reach the server: " + trimmedMessage(PQerrorMessage(conn));
        PQfinish(conn);
        return false;
    }
    conn_ = conn;
    // The server's notices ("relation ... already exists, skipping") are no news to anyone.
    PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);
    // The server's side of the same watch: it ends the session of a leader gone silent.
    const std::string settings =
        "SET tcp_keepalives_idle = " + idle + "; SET tcp_keepalives_interval = " + interval +
        "; SET tcp_keepalives_count = " + count + "; SET tcp_user_timeout = " + userTimeout +
        "; SET statement_timeout = 5000";
    if (!runCommand(settings.c_str(), {}, Clock::now() + std::chrono::seconds(kPgWaitSeconds))) {
        close();
        return false;
    }
    return true;
}

pg_result* PgLeadership::run(const char* sql, const std::vector<std::string>& params,
                             Deadline deadline) {
    std::vector<const char*> values;
    for (const std::string& p : params)
        values.push_back(p.c_str());
    const bool sent = params.empty()
                          ? PQsendQuery(conn_, sql) == 1
                          : PQsendQueryParams(conn_, sql, static_cast<int>(values.size()), nullptr,
                                              values.data(), nullptr, nullptr, 0) == 1;
    if (!sent) {
        error_ = serverName_ + ": " + trimmedMessage(PQerrorMessage(conn_));
        close();
        return nullptr;
    }
    PGresult* last = nullptr;
    for (;;) {
        const int flushed = PQflush(conn_);
        if (flushed < 0) {
            error_ = serverName_ + ": " + trimmedMessage(PQerrorMessage(conn_));
            break;
        }
        if (flushed == 0 && !PQisBusy(conn_)) {
            PGresult* result = PQgetResult(conn_);
            if (!result) {
                if (!last)
                    error_ = serverName_ + ": no answer";
                else if (PQresultStatus(last) != PGRES_COMMAND_OK &&
                         PQresultStatus(last) != PGRES_TUPLES_OK) {
                    error_ = serverName_ + ": " + trimmedMessage(PQresultErrorMessage(last));
                    PQclear(last);
                    last = nullptr;
                }
                if (PQstatus(conn_) == CONNECTION_BAD) {
                    PQclear(last);
                    close();
                    return nullptr;
                }
                return last;
            }
            PQclear(last);
            last = result;
            continue;
        }
        pollfd socket{PQsocket(conn_), static_cast<short>(POLLIN | (flushed == 1 ? POLLOUT : 0)),
                      0};
        const int left = msLeft(deadline);
        const int ready = left > 0 ? ::poll(&socket, 1, left) : 0;
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0) {
            error_ = serverName_ + ": no answer from the server in time";
            break;
        }
        if (PQconsumeInput(conn_) == 0) {
            error_ = serverName_ + ": " + trimmedMessage(PQerrorMessage(conn_));
            break;
        }
    }
    // Cut off or broken: the connection's state is unknown, so it goes (and with it any lock).
    PQclear(last);
    close();
    return nullptr;
}

bool PgLeadership::runCommand(const char* sql, const std::vector<std::string>& params,
                              Deadline deadline) {
    PGresult* result = run(sql, params, deadline);
    PQclear(result);
    return result != nullptr;
}

bool PgLeadership::tryLead(int deadlineMs) {
    error_.clear();
    const Deadline deadline = Clock::now() + std::chrono::milliseconds(deadlineMs);
    if (leads_)
        return holdFor(0, deadlineMs);
    if (!connect())
        return false;
    PGresult* taken = run("SELECT pg_try_advisory_lock($1::integer, $2::integer)",
                          {std::to_string(key_.first), std::to_string(key_.second)}, deadline);
    if (!taken)
        return false;
    const bool got = PQntuples(taken) == 1 && PQgetvalue(taken, 0, 0)[0] == 't';
    PQclear(taken);
    if (!got) {
        error_ = "another driver leads";
        return false;
    }
    leads_ = true;
    // Who leads is shown to the others; leadership does not depend on it being written.
    if (!runCommand(kLeadersTable, {}, deadline) && !conn_)
        return false;
    if (!runCommand(kWriteLeader, {driverName_, hostName_, std::to_string(processId_)}, deadline) &&
        !conn_)
        return false;
    return leads_;
}

bool PgLeadership::holdFor(int waitMs, int deadlineMs) {
    if (!conn_ || !leads_) {
        error_ = serverName_ + ": the leadership connection is closed";
        return false;
    }
    // News on an idle connection is the server ending the session (an administrator, a
    // restart): it shows at once instead of at the next check.
    pollfd socket{PQsocket(conn_), POLLIN, 0};
    if (waitMs > 0 && ::poll(&socket, 1, waitMs) > 0 && PQconsumeInput(conn_) == 0) {
        error_ = serverName_ + ": " + trimmedMessage(PQerrorMessage(conn_));
        close();
        return false;
    }
    const Deadline deadline = Clock::now() + std::chrono::milliseconds(deadlineMs);
    return runCommand("SELECT 1", {}, deadline) && leads_;
}

std::optional<LeaderInfo> PgLeadership::leader(int deadlineMs) {
    const Deadline deadline = Clock::now() + std::chrono::milliseconds(deadlineMs);
    if (!connect())
        return std::nullopt;
    PGresult* found = run(kReadLeader, {driverName_}, deadline);
    if (!found)
        return std::nullopt;
    std::optional<LeaderInfo> info;
    if (PQntuples(found) == 1)
        info = LeaderInfo{PQgetvalue(found, 0, 0), std::stoll(PQgetvalue(found, 0, 1)),
                          std::stoll(PQgetvalue(found, 0, 2))};
    PQclear(found);
    return info;
}

}  // namespace dravensil
