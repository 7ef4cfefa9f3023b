/*
 * Wraps libpq so that no call blocks past its deadline, and provides parameter lists, owned
 * results and server names for messages. Every public call first goes through ensureOpen, which
 * connects with PQconnectStartParams and PQconnectPoll and then sends the session settings and
 * every PREPARE as one query. run, runText and exec send with a PQsend* call and pass its answer
 * to sent, which hands an accepted send to await. await flushes output, reads every result through
 * waitSocket's poll loop, keeps the last success and the first failure, and closes the connection
 * when it breaks or time runs out. error_, lockWaitEnded_ and inTransaction_ carry state between
 * these steps.
 */
#include "devtable/postgres/PgConnection.h"

#include <libpq-fe.h>

#include <poll.h>

#include <cerrno>
#include <charconv>
#include <cstring>

namespace dravensil {
namespace {

// libpq's message as one line: a report on standard error is one line of the log. Lines after
// the first are joined with "; ", the indentation and spaces in a run are dropped.
std::string trimmed(const char* message) {
    // A trace of "ERROR:  x\n  DETAIL: y\n": the double space shrinks to one, the break plus
    // indentation becomes "; ", and the trailing break is dropped, giving "ERROR: x; DETAIL: y".
    std::string text;
    bool lineBreak = false;
    for (const char* c = message ? message : ""; *c; ++c) {
        // A break sets lineBreak only once text holds something, so leading breaks add no
        // separator, and several breaks in a row still give a single "; ".
        if (*c == '\n' || *c == '\r') {
            lineBreak = !text.empty();
            continue;
        }
        const bool blank = *c == ' ' || *c == '\t';
        // A space or tab is dropped at the start, right after a break, or after a space; a tab
        // that follows other text is kept as a tab.
        if (blank && (text.empty() || lineBreak || text.back() == ' '))
            continue;
        if (lineBreak) {
            while (!text.empty() && text.back() == ' ')
                text.pop_back();
            text += "; ";
            lineBreak = false;
        }
        text += *c;
    }
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    // A null or all-blank message still gives readable words.
    return text.empty() ? "unknown error" : text;
}

}  // namespace

PgParams& PgParams::text(std::string_view value) {
    values_.emplace_back(value);
    formats_.push_back(0);
    return *this;
}

// The integer travels as decimal text in text format, so 1030 is sent as "1030" and the server
// converts it to the parameter's type.
PgParams& PgParams::integer(std::int64_t value) {
    values_.push_back(std::to_string(value));
    formats_.push_back(0);
    return *this;
}

PgParams& PgParams::bytes(const void* data, std::size_t size) {
    // The (pointer, size) constructor copies exactly size bytes, zero bytes included; format 1
    // makes the server take them as binary.
    values_.emplace_back(static_cast<const char*>(data), size);
    formats_.push_back(1);
    return *this;
}

PgResult::~PgResult() {
    PQclear(result_);
}

// The old result is freed before taking the other's, and the self-move guard keeps a
// self-assignment from freeing the result it keeps.
PgResult& PgResult::operator=(PgResult&& other) noexcept {
    if (this != &other) {
        PQclear(result_);
        result_ = other.result_;
        other.result_ = nullptr;
    }
    return *this;
}

// Only rows() handles an empty PgResult (default or moved-from); the other accessors need a row
// below rows().
int PgResult::rows() const {
    return result_ ? PQntuples(result_) : 0;
}

bool PgResult::isNull(int row, int column) const {
    return PQgetisnull(result_, row, column) != 0;
}

std::string_view PgResult::value(int row, int column) const {
    return {PQgetvalue(result_, row, column),
            static_cast<std::size_t>(PQgetlength(result_, row, column))};
}

// from_chars leaves number at 0 when nothing parses, so a NULL (libpq gives empty text) reads as
// 0, while "42" reads as 42.
std::int64_t PgResult::integer(int row, int column) const {
    const std::string_view text = value(row, column);
    std::int64_t number = 0;
    std::from_chars(text.data(), text.data() + text.size(), number);
    return number;
}

std::string PgServerName(const std::string& uri) {
    char* why = nullptr;
    // PQconninfoParse accepts a URI or key=value text; its error text is freed unread, and an
    // unparsable string gets a fixed name.
    PQconninfoOption* options = PQconninfoParse(uri.c_str(), &why);
    PQfreemem(why);
    if (!options)
        return "postgresql (connection URI not understood)";
    std::string host;
    std::string port;
    std::string database;
    std::string user;
    for (PQconninfoOption* o = options; o->keyword; ++o) {
        if (!o->val)
            continue;
        // Whichever of host and hostaddr the options list gives first is kept; the password option
        // is never read.
        if (std::strcmp(o->keyword, "host") == 0 && host.empty())
            host = o->val;
        else if (std::strcmp(o->keyword, "hostaddr") == 0 && host.empty())
            host = o->val;
        else if (std::strcmp(o->keyword, "port") == 0)
            port = o->val;
        else if (std::strcmp(o->keyword, "dbname") == 0)
            database = o->val;
        else if (std::strcmp(o->keyword, "user") == 0)
            user = o->val;
    }
    PQconninfoFree(options);
    if (database.empty())
        database = user;
    return "postgresql " + (host.empty() ? std::string("localhost") : host) + ":" +
           (port.empty() ? std::string("5432") : port) + "/" + database;
}

// name_ is built from uri_, not the moved-from parameter; this works because uri_ is declared
// before name_ and so is initialised first.
PgConnection::PgConnection(std::string uri, std::vector<Statement> statements, bool openNow,
                           PgConnectionOptions options)
    : uri_(std::move(uri)),
      statements_(std::move(statements)),
      options_(std::move(options)),
      name_(PgServerName(uri_)) {
    // With openNow false, nothing reaches the server until the first call's ensureOpen.
    if (openNow)
        ensureOpen();
}

PgConnection::~PgConnection() {
    close();
}

void PgConnection::close() {
    if (conn_)
        PQfinish(conn_);
    // Resetting conn_ lets close run again, as from the destructor, without a second PQfinish.
    conn_ = nullptr;
}

bool PgConnection::isOpen() const {
    return conn_ && PQstatus(conn_) == CONNECTION_OK;
}

PgClock::time_point PgConnection::callDeadline() const {
    // Without setDeadline, each call gets its own window from the moment it starts: now plus 10 s.
    return deadline_ ? *deadline_ : PgClock::now() + std::chrono::seconds(kPgToolWaitSeconds);
}

namespace {

// How often a socket wait looks at the cut-short flag, and what a call cut short says.
constexpr std::chrono::milliseconds kCutShortLook{50};
constexpr const char* kCutShortWords = "cut short: the driver stops polling";

}  // namespace

// Waits until the connection's socket can be read (or written), at the latest until deadline or
// until the call is cut short.
bool PgConnection::waitSocket(bool forWriting, PgClock::time_point deadline) {
    // A negative socket means libpq holds no usable connection, so there is nothing to wait on.
    const int socket = PQsocket(conn_);
    if (socket < 0)
        return false;
    pollfd watched{socket, static_cast<short>(forWriting ? POLLOUT : POLLIN), 0};
    for (;;) {
        if (cutShort_ && cutShort_->load())
            return false;
        // With a cut-short flag and 120 ms left, poll waits 50, 50, then about 20 ms, and the flag
        // is checked before each wait.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - PgClock::now())
                        .count();
        if (left <= 0)
            return false;
        // With a cut-short flag the wait looks at it every kCutShortLook.
        if (cutShort_)
            left = std::min<long long>(left, kCutShortLook.count());
        const int ready = ::poll(&watched, 1, static_cast<int>(left));
        // A poll that times out returns 0 and loops; the next pass finds no time left and returns
        // false.
        if (ready > 0)
            return true;
        // An interrupted poll is retried with the remaining time recomputed.
        if (ready < 0 && errno != EINTR)
            return false;
    }
}

namespace {

void dropNotice(void*, const char*) {}

std::string noAnswerInTime(std::optional<int> statedWaitSeconds) {
    const std::string words = "no answer from the server in time";
    // With 5 this gives "no answer from the server in time (a call waits at most 5 s)".
    return statedWaitSeconds
               ? words + " (a call waits at most " + std::to_string(*statedWaitSeconds) + " s)"
               : words;
}

}  // namespace

// Opens the connection without blocking beyond deadline.
bool PgConnection::connect(PgClock::time_point deadline) {
    // The URI's own options pass through (an application name it gives replaces the default
    // before it); the wait for the server is bounded after them, and the options' own follow.
    const std::string wait = std::to_string(options_.connectSeconds);
    // The keywords apply in order, and later ones override earlier ones, so the URI's
    // application_name beats the default, connect_timeout beats the URI's, and connectOptions beat
    // both.
    std::vector<const char*> keywords = {"application_name", "dbname", "connect_timeout"};
    std::vector<const char*> values = {options_.applicationName.c_str(), uri_.c_str(),
                                       wait.c_str()};
    for (const auto& [keyword, value] : options_.connectOptions) {
        keywords.push_back(keyword.c_str());
        values.push_back(value.c_str());
    }
    keywords.push_back(nullptr);
    values.push_back(nullptr);
    // The final 1 makes libpq read the dbname value as a whole connection string; the call only
    // starts the attempt, and the loop below drives it.
    conn_ = PQconnectStartParams(keywords.data(), values.data(), 1);
    if (!conn_) {
        error_ = "cannot reach the server (out of memory)";
        return false;
    }
    // The first wait is for writability, as libpq requires before the first PQconnectPoll; after
    // that, each poll step says which way to wait.
    PostgresPollingStatusType step = PGRES_POLLING_WRITING;
    while (PQstatus(conn_) != CONNECTION_BAD && step != PGRES_POLLING_OK &&
           step != PGRES_POLLING_FAILED) {
        if (!waitSocket(step == PGRES_POLLING_WRITING, deadline)) {
            // Without setDeadline, statedWait names 10 s, the real bound here, rather than
            // connectSeconds.
            error_ = cutShort_ && cutShort_->load()
                         ? kCutShortWords
                         : "cannot reach the server: no answer within " +
                               std::to_string(statedWait(options_.connectSeconds)) + " s";
            close();
            return false;
        }
        step = PQconnectPoll(conn_);
    }
    if (PQstatus(conn_) != CONNECTION_OK) {
        error_ = "cannot reach the server: " + trimmed(PQerrorMessage(conn_));
        close();
        return false;
    }
    // Non-blocking mode keeps PQsend* and PQflush from blocking, which await's flush loop relies
    // on.
    if (PQsetnonblocking(conn_, 1) != 0) {
        error_ = "cannot set up the connection: " + trimmed(PQerrorMessage(conn_));
        close();
        return false;
    }
    if (options_.quietNotices)
        PQsetNoticeProcessor(conn_, dropNotice, nullptr);
    return true;
}

// The session's limits and every statement, prepared in one exchange: the statement texts are
// the program's own, none carries a value.
bool PgConnection::prepareAll(PgClock::time_point deadline) {
    // By default this sends "SET statement_timeout = 4500; SET idle_in_transaction_session_timeout
    // = 20000;" (milliseconds); settings replaces both and gets a ";" appended.
    std::string batch = options_.settings
                            ? *options_.settings + ";"
                            : "SET statement_timeout = " + std::to_string(kPgStatementLimitMs) +
                                  "; SET idle_in_transaction_session_timeout = " +
                                  std::to_string(kPgWaitSeconds * 4000) + ";";
    // A lock wait of 2000 ms adds " SET lock_timeout = 2000;".
    if (lockWait_)
        batch += " SET lock_timeout = " + std::to_string(lockWait_->count()) + ";";
    // Each statement becomes " PREPARE name AS sql;", and the server infers the parameter types
    // from the SQL text.
    for (const Statement& s : statements_) {
        batch += " PREPARE ";
        batch += s.name;
        batch += " AS ";
        batch += s.sql;
        batch += ";";
    }
    if (PQsendQuery(conn_, batch.c_str()) != 1) {
        error_ = "cannot set up the connection: " + trimmed(PQerrorMessage(conn_));
        return false;
    }
    // One await reads all results of the batch; error_ then holds the first error.
    if (await(nullptr, deadline))
        return true;
    // An open connection means the server answered with an error: with statements this counts as a
    // refused table, and without statements the settings failed. A closed connection keeps await's
    // time-out or broken-link message.
    if (isOpen()) {
        refusedStatements_ = !statements_.empty();
        error_ = refusedStatements_ ? "not a device table (" + error_ + ")"
                                    : "cannot set up the connection: " + error_;
    }
    return false;
}

bool PgConnection::ensureOpen() {
    // Cleared on every call, so lockWaitEnded reports only the latest call.
    lockWaitEnded_ = false;
    if (isOpen())
        return true;
    close();
    // Reconnecting here would run the rest of the transaction outside it, so calls fail until
    // rollback, which begin also calls, clears inTransaction_.
    if (inTransaction_) {
        error_ = "the connection to the server broke within a transaction";
        return false;
    }
    refusedStatements_ = false;
    // One deadline covers both the connection handshake and the prepare exchange.
    const PgClock::time_point deadline = callDeadline();
    if (!connect(deadline))
        return false;
    if (prepareAll(deadline))
        return true;
    close();
    return false;
}

bool PgConnection::await(PgResult* result, PgClock::time_point deadline) {
    // Every exchange counts, prepareAll's included.
    ++roundTrips_;
    lockWaitEnded_ = false;
    // PQflush returns 1 while output is still queued; a flush that runs out of time stops, and
    // reading then goes on against the same deadline.
    for (int flushed = PQflush(conn_); flushed > 0; flushed = PQflush(conn_)) {
        if (!waitSocket(true, deadline))
            break;
    }
    PGresult* kept = nullptr;
    PGresult* failure = nullptr;
    for (;;) {
        while (PQisBusy(conn_)) {
            if (!waitSocket(false, deadline)) {
                PQclear(kept);
                PQclear(failure);
                std::optional<int> stated = options_.statedWaitSeconds;
                if (stated)
                    stated = statedWait(*stated);
                // An unanswered statement closes the connection, because its late answer would be
                // taken for the next statement's.
                error_ = cutShort_ && cutShort_->load() ? kCutShortWords : noAnswerInTime(stated);
                close();
                return false;
            }
            // Input is read until PQisBusy says PQgetResult will not block.
            if (PQconsumeInput(conn_) != 1) {
                // The connection broke under the statement: nothing more will come.
                PQclear(kept);
                PQclear(failure);
                error_ = trimmed(PQerrorMessage(conn_));
                close();
                return false;
            }
        }
        PGresult* next = PQgetResult(conn_);
        // A null result ends the exchange; a multi-statement query such as prepareAll's batch
        // yields one result per statement before it.
        if (!next)
            break;
        const ExecStatusType status = PQresultStatus(next);
        // Each success replaces the last one kept, so the final statement's rows are returned.
        if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
            PQclear(kept);
            kept = next;
        } else if (!failure) {
            failure = next;  // the first failure is the one to tell
        } else {
            PQclear(next);
        }
        // A broken connection yields no more results, so reading stops.
        if (PQstatus(conn_) != CONNECTION_OK)
            break;
    }
    // Success needs at least one good result and no failure; an exchange with no result at all
    // fails with the connection's message.
    const bool ok = failure == nullptr && kept != nullptr;
    if (failure) {
        error_ = trimmed(PQresultErrorMessage(failure));
        const char* state = PQresultErrorField(failure, PG_DIAG_SQLSTATE);
        // The SQLSTATE is what tells a lock_timeout failure apart from the others.
        lockWaitEnded_ = state && std::strcmp(state, kPgLockNotAvailable) == 0;
    } else if (!kept)
        error_ = trimmed(PQerrorMessage(conn_));
    if (ok && result)
        *result = PgResult(kept);
    else
        PQclear(kept);
    PQclear(failure);
    // A broken connection is opened anew at the next call.
    if (PQstatus(conn_) != CONNECTION_OK)
        close();
    return ok;
}

// What a send call answered: on acceptance the answer is awaited.
bool PgConnection::sent(int accepted, PgResult* result) {
    if (accepted == 1)
        return await(result, callDeadline());
    // A refused send takes the connection's message, and a broken connection is closed so the next
    // call reopens it.
    error_ = trimmed(PQerrorMessage(conn_));
    if (PQstatus(conn_) != CONNECTION_OK)
        close();
    return false;
}

namespace {

// The pointers point into params' strings, so params must outlive the send. Text values rely on
// std::string's terminating null; binary values rely on lengths.
struct RawParams {
    explicit RawParams(const PgParams& params) {
        for (std::size_t i = 0; i < params.size(); ++i) {
            values.push_back(params.values()[i].data());
            lengths.push_back(static_cast<int>(params.values()[i].size()));
        }
    }
    std::vector<const char*> values;
    std::vector<int> lengths;
};

}  // namespace

// The format array marks each parameter as text or binary, and binary picks the format of the
// result columns.
bool PgConnection::run(const char* statement, const PgParams& params, bool binary,
                       PgResult* result) {
    if (!ensureOpen())
        return false;
    RawParams raw(params);
    return sent(
        PQsendQueryPrepared(conn_, statement, static_cast<int>(params.size()), raw.values.data(),
                            raw.lengths.data(), params.formats().data(), binary ? 1 : 0),
        result);
}

bool PgConnection::runText(const std::string& sql, const PgParams& params, bool binary,
                           PgResult* result) {
    if (!ensureOpen())
        return false;
    RawParams raw(params);
    // A null type array leaves every parameter's type to the server's reading of sql.
    return sent(PQsendQueryParams(conn_, sql.c_str(), static_cast<int>(params.size()), nullptr,
                                  raw.values.data(), raw.lengths.data(), params.formats().data(),
                                  binary ? 1 : 0),
                result);
}

bool PgConnection::exec(const char* sql) {
    if (!ensureOpen())
        return false;
    // The simple query protocol allows several statements in one string but no parameters.
    return sent(PQsendQuery(conn_, sql), nullptr);
}

bool PgConnection::waitIdle(std::chrono::milliseconds wait) {
    if (!isOpen()) {
        close();
        error_ = "the connection is closed";
        return false;
    }
    // Input on an idle connection is the server ending the session (its message, then the
    // socket closing) or news of no consequence (a changed parameter), read and passed over.
    const PgClock::time_point deadline = PgClock::now() + wait;
    // Each wake reads what arrived; the loop ends true at the deadline, or false once the session
    // is found ended.
    while (waitSocket(false, deadline)) {
        if (PQconsumeInput(conn_) != 1 || PQstatus(conn_) != CONNECTION_OK) {
            error_ = trimmed(PQerrorMessage(conn_));
            close();
            return false;
        }
    }
    return true;
}

bool PgConnection::begin() {
    // Ending any open transaction first means BEGIN always starts a fresh one.
    rollback();
    if (!exec("BEGIN"))
        return false;
    inTransaction_ = true;
    return true;
}

bool PgConnection::commit() {
    // A failed COMMIT leaves inTransaction_ set, so the caller must call rollback before the
    // connection may reopen.
    if (!exec("COMMIT"))
        return false;
    inTransaction_ = false;
    return true;
}

void PgConnection::rollback() {
    inTransaction_ = false;
    // Nothing is sent when the connection is closed or no transaction is open.
    if (!isOpen() || PQtransactionStatus(conn_) == PQTRANS_IDLE)
        return;
    // The failure that led to the rollback stays in error() and lockWaitEnded(), not ROLLBACK's
    // own outcome.
    const std::string kept = error_;
    const bool keptLockWait = lockWaitEnded_;
    sent(PQsendQuery(conn_, "ROLLBACK"), nullptr);
    error_ = kept;
    lockWaitEnded_ = keptLockWait;
}

}  // namespace dravensil
