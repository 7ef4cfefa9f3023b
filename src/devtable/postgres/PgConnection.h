#pragma once
// One libpq connection to the device table's server, with the statements prepared on it, used by
// one thread at a time. A connection that broke (the server restarted or went away, the network
// dropped) is opened again, and its statements prepared again, at the next call. Every value
// reaches the server as a bound parameter. Messages name the server by host, port and database,
// never by the URI, which may carry a password.
//
// Every call ends by a deadline: the one set with setDeadline, else kPgToolWaitSeconds after it
// began. Opening the connection and waiting for an answer both stop there; a statement still
// unanswered then leaves the connection closed (its answer can no longer be told from the next
// statement's), and the next call opens a new one.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct pg_conn;
struct pg_result;

namespace dravensil {

// Longest a connection attempt or a statement takes before it fails, in seconds: no store holds
// a port thread longer than a table store waits for a lock on SQLite.
inline constexpr int kPgWaitSeconds = 5;
// Longest a call of a program other than the driver (the table tool) waits when it set no
// deadline of its own: the server's statement limit ends a slow statement before it.
inline constexpr int kPgToolWaitSeconds = 2 * kPgWaitSeconds;

// The server's own limit on a statement, a little below kPgWaitSeconds: a statement that waits
// for a lock the host holds ends with the server's message, on a connection that stays usable,
// before the caller's deadline would close it.
inline constexpr int kPgStatementLimitMs = kPgWaitSeconds * 1000 - 500;

// SQLSTATE of a statement that gave up waiting for a lock (lock_timeout).
inline constexpr const char* kPgLockNotAvailable = "55P03";

using PgClock = std::chrono::steady_clock;

// One statement's parameters, text or raw bytes, in order ($1, $2, ...).
class PgParams {
public:
    PgParams& text(std::string_view value);
    PgParams& integer(std::int64_t value);
    PgParams& bytes(const void* data, std::size_t size);

    std::size_t size() const { return values_.size(); }
    const std::vector<std::string>& values() const { return values_; }
    const std::vector<int>& formats() const { return formats_; }

private:
    std::vector<std::string> values_;
    std::vector<int> formats_;  // 0 text, 1 binary
};

// A statement's result, rows of text columns or (binary results) raw bytes.
class PgResult {
public:
    PgResult() = default;
    explicit PgResult(pg_result* result) : result_(result) {}
    ~PgResult();
    PgResult(PgResult&& other) noexcept : result_(other.result_) { other.result_ = nullptr; }
    PgResult(const PgResult&) = delete;
    PgResult& operator=(const PgResult&) = delete;
    PgResult& operator=(PgResult&& other) noexcept;

    int rows() const;
    bool isNull(int row, int column) const;
    std::string_view value(int row, int column) const;
    std::int64_t integer(int row, int column) const;  // text results; 0 for NULL

private:
    pg_result* result_ = nullptr;
};

// How a connection is opened and set up; the defaults are the device table's own.
struct PgConnectionOptions {
    // The session's name among the server's; an application_name in the URI wins over it.
    std::string applicationName = "dravensil";
    // libpq's connect_timeout, in seconds, and the bound a failed attempt's message names when
    // the call has a deadline set with setDeadline.
    int connectSeconds = kPgWaitSeconds;
    // libpq options (keyword, value) given after the URI, so that they hold over its own.
    std::vector<std::pair<std::string, std::string>> connectOptions;
    // Statements run on every new connection, in the exchange that prepares the statements;
    // none: the device table's limits (statement, idle in a transaction).
    std::optional<std::string> settings;
    // Whether the server's notices are dropped instead of written to standard error.
    bool quietNotices = false;
    // The longest wait the message of a statement left unanswered names ("a call waits at
    // most N s"); none for a connection whose callers set deadlines of their own lengths.
    std::optional<int> statedWaitSeconds = kPgWaitSeconds;
};

class PgConnection {
public:
    // A named statement, prepared on every (re)opened connection before its first use.
    struct Statement {
        const char* name;
        const char* sql;
        int params;
    };

    // Parses uri and opens the connection, unless openNow is false; a connection that cannot be
    // opened now is tried again at the next call. statements are prepared on each new connection,
    // all in one exchange with the server.
    PgConnection(std::string uri, std::vector<Statement> statements, bool openNow = true,
                 PgConnectionOptions options = {});
    ~PgConnection();
    PgConnection(const PgConnection&) = delete;
    PgConnection& operator=(const PgConnection&) = delete;

    // The server for messages: "postgresql host:port/database", without user or password.
    const std::string& name() const { return name_; }
    // Opens the connection when it is not open; false with error() set when it cannot be.
    bool ensureOpen();
    // Whether the connection is open and was not found broken.
    bool isOpen() const;
    // Whether the latest failure to open was the server's refusal of the statements (the
    // database holds no device table), as opposed to a server that could not be reached.
    bool refusedStatements() const { return refusedStatements_; }
    // The time every following call ends by; none (the default) gives each call
    // kPgToolWaitSeconds.
    void setDeadline(PgClock::time_point deadline) { deadline_ = deadline; }
    void clearDeadline() { deadline_.reset(); }
    // The longest a statement waits for a lock another session holds, set on every new
    // connection; none (the default) leaves only the statement limit.
    void setLockWait(std::chrono::milliseconds wait) { lockWait_ = wait; }
    // A flag another thread may set to end the call in progress at once, as at its deadline
    // (the connection is closed); none (the default) lets every call run to its deadline.
    void setCutShort(const std::atomic<bool>* flag) { cutShort_ = flag; }
    // Whether the latest call failed because a statement gave up waiting for a lock (the
    // setLockWait limit); the connection stays usable.
    bool lockWaitEnded() const { return lockWaitEnded_; }
    // Exchanges with the server since the connection object was made: one per statement, one
    // for a connection's set-up (opening it costs the handshake besides).
    std::uint64_t roundTrips() const { return roundTrips_; }
    // Runs a prepared statement; result rows in text (binary false) or raw bytes. False with
    // error() set when the statement or the connection failed.
    bool run(const char* statement, const PgParams& params, bool binary,
             PgResult* result = nullptr);
    // Runs a statement given as text, with bound parameters; as run.
    bool runText(const std::string& sql, const PgParams& params, bool binary,
                 PgResult* result = nullptr);
    // Runs statements without parameters or results (schema).
    bool exec(const char* sql);
    // Waits up to wait on the open connection, idle, for what the server sends unasked. False,
    // with the connection closed and error() set, when the server ended the session meanwhile
    // (an administrator, a restart) or the connection is not open; never opens it.
    bool waitIdle(std::chrono::milliseconds wait);
    // A transaction: a connection that breaks within it is not opened again until rollback, so
    // that no statement of it runs on its own.
    bool begin();
    bool commit();
    // Ends the transaction, if any, without its changes; harmless on a broken connection.
    void rollback();
    const std::string& error() const { return error_; }

private:
    PgClock::time_point callDeadline() const;
    // The wait a message names: the options' figure for calls bound by a deadline set with
    // setDeadline, kPgToolWaitSeconds for the others.
    int statedWait(int setDeadlineSeconds) const {
        return deadline_ ? setDeadlineSeconds : kPgToolWaitSeconds;
    }
    bool waitSocket(bool forWriting, PgClock::time_point deadline);
    bool connect(PgClock::time_point deadline);
    bool prepareAll(PgClock::time_point deadline);
    // Waits for the answer to what was sent; the first failed result, else the last one.
    bool await(PgResult* result, PgClock::time_point deadline);
    bool sent(int accepted, PgResult* result);
    void close();

    std::string uri_;
    std::vector<Statement> statements_;
    PgConnectionOptions options_;
    std::string name_;
    pg_conn* conn_ = nullptr;
    bool inTransaction_ = false;
    bool refusedStatements_ = false;
    bool lockWaitEnded_ = false;
    std::optional<std::chrono::milliseconds> lockWait_;
    std::optional<PgClock::time_point> deadline_;
    const std::atomic<bool>* cutShort_ = nullptr;
    std::uint64_t roundTrips_ = 0;
    std::string error_;
};

// Whether a server name can be made of uri, and the name: "postgresql host:port/database".
std::string PgServerName(const std::string& uri);

}  // namespace dravensil
