#include "devtable/postgres/PgConnection.h"

#include <libpq-fe.h>

#include <charconv>
#include <cstring>

namespace dravensil {
namespace {

std::string trimmed(const char* message) {
    std::string text = message ? message : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text.empty() ? "unknown error" : text;
}

// Runs parameter-less set-up statements on a fresh connection.
bool setUp(PGconn* conn, const char* sql, std::string& error) {
    PGresult* result = PQexec(conn, sql);
    const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
    if (!ok)
        error = trimmed(PQresultErrorMessage(result));
    PQclear(result);
    return ok;
}

}  // namespace

PgParams& PgParams::text(std::string_view value) {
    values_.emplace_back(value);
    formats_.push_back(0);
    return *this;
}

PgParams& PgParams::integer(std::int64_t value) {
    values_.push_back(std::to_string(value));
    formats_.push_back(0);
    return *this;
}

PgParams& PgParams::bytes(const void* data, std::size_t size) {
    values_.emplace_back(static_cast<const char*>(data), size);
    formats_.push_back(1);
    return *this;
}

PgResult::~PgResult() {
    PQclear(result_);
}

PgResult& PgResult::operator=(PgResult&& other) noexcept {
    if (this != &other) {
        PQclear(result_);
        result_ = other.result_;
        other.result_ = nullptr;
    }
    return *this;
}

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

std::int64_t PgResult::integer(int row, int column) const {
    const std::string_view text = value(row, column);
    std::int64_t number = 0;
    std::from_chars(text.data(), text.data() + text.size(), number);
    return number;
}

std::string PgServerName(const std::string& uri) {
    char* why = nullptr;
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

PgConnection::PgConnection(std::string uri, std::vector<Statement> statements)
    : uri_(std::move(uri)), statements_(std::move(statements)), name_(PgServerName(uri_)) {
    ensureOpen();
}

PgConnection::~PgConnection() {
    close();
}

void PgConnection::close() {
    if (conn_)
        PQfinish(conn_);
    conn_ = nullptr;
}

bool PgConnection::ensureOpen() {
    if (conn_ && PQstatus(conn_) == CONNECTION_OK)
        return true;
    close();
    if (inTransaction_) {
        error_ = "the connection to the server broke within a transaction";
        return false;
    }
    // The URI's own options pass through (an application name it gives replaces the default
    // before it); the wait for the server is bounded after them.
    const std::string wait = std::to_string(kPgWaitSeconds);
    const char* keywords[] = {"application_name", "dbname", "connect_timeout", nullptr};
    const char* values[] = {"dravensil", uri_.c_str(), wait.c_str(), nullptr};
    PGconn* conn = PQconnectdbParams(keywords, values, 1);
    if (!conn) {
        error_ = "cannot reach the server (out of memory)";
        return false;
    }
    if (PQstatus(conn) != CONNECTION_OK) {
        error_ = "cannot reach the server: " + trimmed(PQerrorMessage(conn));
        PQfinish(conn);
        return false;
    }
    const std::string limits =
        "SET statement_timeout = " + std::to_string(kPgWaitSeconds * 1000) +
        "; SET idle_in_transaction_session_timeout = " + std::to_string(kPgWaitSeconds * 4000) +
        ";";
    std::string why;
    if (!setUp(conn, limits.c_str(), why)) {
        error_ = "cannot set up the connection: " + why;
        PQfinish(conn);
        return false;
    }
    for (const Statement& s : statements_) {
        PGresult* prepared = PQprepare(conn, s.name, s.sql, s.params, nullptr);
        const bool ok = PQresultStatus(prepared) == PGRES_COMMAND_OK;
        if (!ok)
            error_ =
                std::string("not a device table (") + trimmed(PQresultErrorMessage(prepared)) + ")";
        PQclear(prepared);
        if (!ok) {
            PQfinish(conn);
            return false;
        }
    }
    conn_ = conn;
    return true;
}

bool PgConnection::finish(pg_result* raw, PgResult* result) {
    const ExecStatusType status = PQresultStatus(raw);
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
        if (result)
            *result = PgResult(raw);
        else
            PQclear(raw);
        return true;
    }
    error_ = trimmed(raw ? PQresultErrorMessage(raw) : PQerrorMessage(conn_));
    PQclear(raw);
    // A broken connection is opened anew at the next call.
    if (PQstatus(conn_) != CONNECTION_OK)
        close();
    return false;
}

namespace {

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

bool PgConnection::run(const char* statement, const PgParams& params, bool binary,
                       PgResult* result) {
    if (!ensureOpen())
        return false;
    RawParams raw(params);
    return finish(
        PQexecPrepared(conn_, statement, static_cast<int>(params.size()), raw.values.data(),
                       raw.lengths.data(), params.formats().data(), binary ? 1 : 0),
        result);
}

bool PgConnection::runText(const std::string& sql, const PgParams& params, bool binary,
                           PgResult* result) {
    if (!ensureOpen())
        return false;
    RawParams raw(params);
    return finish(PQexecParams(conn_, sql.c_str(), static_cast<int>(params.size()), nullptr,
                               raw.values.data(), raw.lengths.data(), params.formats().data(),
                               binary ? 1 : 0),
                  result);
}

bool PgConnection::exec(const char* sql) {
    if (!ensureOpen())
        return false;
    return finish(PQexec(conn_, sql), nullptr);
}

bool PgConnection::begin() {
    rollback();
    if (!exec("BEGIN"))
        return false;
    inTransaction_ = true;
    return true;
}

bool PgConnection::commit() {
    if (!exec("COMMIT"))
        return false;
    inTransaction_ = false;
    return true;
}

void PgConnection::rollback() {
    inTransaction_ = false;
    if (!conn_ || PQstatus(conn_) != CONNECTION_OK)
        return;
    if (PQtransactionStatus(conn_) == PQTRANS_IDLE)
        return;
    PQclear(PQexec(conn_, "ROLLBACK"));
}

}  // namespace dravensil
