/*
 * Creates and checks the PostgreSQL form of the device table. createPgDevTable connects. When
 * checkPgDevTable accepts the database, it replaces only the server functions, in one transaction.
 * Otherwise it makes the tables and functions together in one transaction, after refusing any
 * database where one of the five table names already exists. checkPgDevTable accepts a database
 * only when devtable_marks holds exactly one row carrying this schema's application id and
 * version. The functions decide and perform the data record stores that the device views call.
 */
#include "devtable/postgres/PgSchema.h"

#include "devtable/postgres/PgConnection.h"

namespace dravensil {
namespace {

// The SQLite file's application id ("KDTB") and schema version.
constexpr std::int64_t kApplicationId = 1262769218;
// checkPgDevTable refuses a table whose mark row carries any other version, reporting it as
// unknown.
constexpr std::int64_t kSchemaVersion = 1;

// The tables this schema makes; a database with any of them that is no device table is refused.
constexpr const char* kOwnTables =
    "SELECT count(*) FROM pg_catalog.pg_class c "
    "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
    "WHERE n.nspname = current_schema() AND c.relname IN "
    "('devtable_marks', 'devices', 'records', 'holds', 'line_stats')";

// There is no IF NOT EXISTS here: this runs only inside createPgDevTable's transaction, after
// kOwnTables found none of the names, so a name taken meanwhile makes the exec fail and the
// transaction roll back. The inserted mark row repeats kApplicationId and kSchemaVersion, which
// checkPgDevTable compares. The length checks hold every stored record at exactly 184 bytes in
// devices and 1030 in records, the sizes the byte offsets in the functions read within.
constexpr const char* kTablesSql = R"sql(
CREATE TABLE devtable_marks (
    application_id integer NOT NULL,
    schema_version integer NOT NULL
);
INSERT INTO devtable_marks VALUES (1262769218, 1);
CREATE TABLE devices (
    driver text NOT NULL,
    number integer NOT NULL CHECK (number BETWEEN 0 AND 65535),
    record bytea NOT NULL CHECK (length(record) = 184),
    PRIMARY KEY (driver, number)
);
CREATE TABLE records (
    driver text NOT NULL,
    number integer NOT NULL CHECK (number BETWEEN 0 AND 65535),
    content bytea NOT NULL CHECK (length(content) = 1030),
    PRIMARY KEY (driver, number)
);
-- Records change in place at every poll: room on their page keeps each update there.
ALTER TABLE records SET (fillfactor = 50);
CREATE TABLE holds (
    driver text NOT NULL,
    device integer NOT NULL CHECK (device BETWEEN 0 AND 65535),
    PRIMARY KEY (driver, device)
);
CREATE TABLE line_stats (
    driver text NOT NULL,
    device integer NOT NULL CHECK (device BETWEEN 0 AND 65535),
    port integer NOT NULL,
    requests bigint NOT NULL,
    good_replies bigint NOT NULL,
    no_response bigint NOT NULL,
    crc_errors bigint NOT NULL,
    header_errors bigint NOT NULL,
    exception_replies bigint NOT NULL,
    exceptions text NOT NULL,
    other_failures bigint NOT NULL,
    write_attempts bigint NOT NULL,
    write_failures bigint NOT NULL,
    rtt_last_ms bigint NOT NULL,
    rtt_total_ms bigint NOT NULL,
    rtt_samples bigint NOT NULL,
    last_good_read bigint,
    last_offline bigint,
    PRIMARY KEY (driver, device)
);
)sql";

// The server functions, made with the tables and made anew by every init on an existing table
// of this version: a table made by an earlier build gets this build's functions.
constexpr const char* kFunctionsSql = R"sql(
-- A write request waits for a device that writes on request (mode, byte 40 of its record, 1 or
-- 3) while its flag is set (its byte of the write request summary, record 10000, below device
-- 1024) and the write command can take it: the request byte (1029) of its write request record
-- (1000 + device, from device 1000 on 11000 + device) is set and its range, rangeEnd (1026)
-- minus rangeStart (1024) plus one in 16 bits, names at least one byte.
-- It and the store gate are PL/pgSQL, not SQL functions: a SQL function that is not inlined is
-- planned again at every call, while a PL/pgSQL function's plans are kept by the session (a store gate
-- or store then costs a few index look-ups instead of a planning each).
CREATE OR REPLACE FUNCTION dravensil_request_waits(p_driver text, p_device integer) RETURNS boolean
LANGUAGE plpgsql STABLE AS $$
BEGIN
    RETURN (p_device >= 1024
            OR coalesce((SELECT get_byte(content, p_device) <> 0
                           FROM records WHERE driver = p_driver AND number = 10000), false))
       AND coalesce((SELECT get_byte(content, 1029) <> 0
                            AND (get_byte(content, 1026) + 256 * get_byte(content, 1027)
                                 - (get_byte(content, 1024) + 256 * get_byte(content, 1025))
                                 + 1 + 65536) % 65536 <> 0
                       FROM records
                      WHERE driver = p_driver
                        AND number = CASE WHEN p_device < 1000 THEN 1000 + p_device
                                          ELSE 11000 + p_device END),
                    false)
       AND coalesce((SELECT get_byte(record, 40) IN (1, 3)
                       FROM devices WHERE driver = p_driver AND number = p_device), false);
END
$$;

-- 1 when the device's data record may be stored: it is not held and no write waits for it.
CREATE OR REPLACE FUNCTION dravensil_store_gate(p_driver text, p_device integer) RETURNS integer
LANGUAGE plpgsql STABLE AS $$
BEGIN
    RETURN CASE WHEN EXISTS (SELECT 1 FROM holds WHERE driver = p_driver AND device = p_device)
                  OR dravensil_request_waits(p_driver, p_device) THEN 0 ELSE 1 END;
END
$$;

-- Stores a device's data record. The record's row is locked first, as the host's placing of a
-- write request locks it first: the two never interleave. Each statement below reads what was
-- committed before the lock was granted, so a request placed meanwhile is seen, and then only
-- the status byte (1028) is stored: the values the host placed stay for the write.
CREATE OR REPLACE FUNCTION dravensil_store_data(p_driver text, p_device integer, p_number integer,
                                     p_content bytea) RETURNS void
LANGUAGE plpgsql AS $$
BEGIN
    INSERT INTO records (driver, number, content)
         VALUES (p_driver, p_number, decode(repeat('00', 1030), 'hex'))
    ON CONFLICT (driver, number) DO NOTHING;
    PERFORM 1 FROM records WHERE driver = p_driver AND number = p_number FOR UPDATE;
    IF dravensil_request_waits(p_driver, p_device) THEN
        UPDATE records SET content = set_byte(content, 1028, get_byte(p_content, 1028))
         WHERE driver = p_driver AND number = p_number
           AND get_byte(content, 1028) <> get_byte(p_content, 1028);
    ELSE
        UPDATE records SET content = p_content
         WHERE driver = p_driver AND number = p_number AND content <> p_content;
    END IF;
END
$$;
)sql";

}  // namespace

// Returns FunctionsRenewed when an existing table of this version passed the check, Created when
// the tables were made, and otherwise Failed, with error prefixed by the connection's name.
CreateResult createPgDevTable(const std::string& uri, std::string& error) {
    PgConnection db(uri, {});
    if (!db.ensureOpen()) {
        error = db.name() + ": " + db.error();
        return CreateResult::Failed;
    }
    std::string why;
    // Any failed check leads to the create path below, including a failed query, foreign tables or
    // another version. There the kOwnTables count refuses a database holding any of the names. For
    // example, a version 2 table fails here, then counts 5 and is left unchanged.
    if (checkPgDevTable(db, why)) {
        // The functions only, in one transaction: the tables and their rows stay as they are.
        if (db.begin() && db.exec(kFunctionsSql) && db.commit())
            return CreateResult::FunctionsRenewed;
        error = db.name() + ": cannot renew the device table's server functions (" + db.error() +
                "); left unchanged";
        // Rolls back after begin, exec or commit failed, so a partly replaced set of functions is
        // never committed.
        db.rollback();
        return CreateResult::Failed;
    }
    // Made whole or not at all; a concurrent init waits for this one's lock on the marks.
    if (!db.begin()) {
        error = db.name() + ": cannot create the device table (" + db.error() + ")";
        return CreateResult::Failed;
    }
    PgResult found;
    if (!db.runText(kOwnTables, PgParams(), false, &found)) {
        error = db.name() + ": cannot create the device table (" + db.error() + ")";
        db.rollback();
        return CreateResult::Failed;
    }
    // A single name is enough to refuse. For example, a database with just a line_stats table of
    // its own counts 1 and is left as it was.
    if (found.integer(0, 0) != 0) {
        error = db.name() +
                ": holds tables named like the device table's that are not one; left unchanged";
        db.rollback();
        return CreateResult::Failed;
    }
    // Tables come before functions because the functions read them, and all of this happens in the
    // open transaction. A failure at any step, the commit included, rolls back, so no partial
    // device table remains.
    if (!db.exec(kTablesSql) || !db.exec(kFunctionsSql) || !db.commit()) {
        error = db.name() + ": cannot create the device table (" + db.error() + ")";
        db.rollback();
        return CreateResult::Failed;
    }
    return CreateResult::Created;
}

// Fails with a distinct reason in error for each case: none of the names exists, the marks row is
// missing, duplicated or carries another application id, or the version differs. The connection's
// name is not included in error.
bool checkPgDevTable(PgConnection& db, std::string& error) {
    PgResult found;
    if (!db.runText(kOwnTables, PgParams(), false, &found)) {
        error = db.error();
        return false;
    }
    if (found.integer(0, 0) == 0) {
        error = "no device table in this database (run 'dravensil-table init' to make one)";
        return false;
    }
    PgResult marks;
    // A failed query here, as when devtable_marks is absent though another of the names exists, is
    // reported as foreign tables rather than with the server's error.
    if (!db.runText("SELECT application_id, schema_version FROM devtable_marks", PgParams(), false,
                    &marks) ||
        marks.rows() != 1 || marks.integer(0, 0) != kApplicationId) {
        error = "not a device table (other tables of the same names)";
        return false;
    }
    // Reached only after the application id matched, so the version message is given only for a
    // table this schema made.
    if (marks.integer(0, 1) != kSchemaVersion) {
        error = "device table of an unknown version " + std::to_string(marks.integer(0, 1));
        return false;
    }
    return true;
}

}  // namespace dravensil
