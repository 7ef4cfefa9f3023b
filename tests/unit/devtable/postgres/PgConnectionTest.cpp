// One connection's own set-up (options, session settings, notices) and its wait on an idle
// connection for the server ending the session.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "PgTestServer.h"
#include "devtable/postgres/PgConnection.h"

namespace dravensil {
namespace {

// The first value of the one row of sql on db ("" when none).
std::string shown(PgConnection& db, const std::string& sql) {
    PgResult result;
    EXPECT_TRUE(db.runText(sql, PgParams(), false, &result)) << db.error();
    return result.rows() == 1 ? std::string(result.value(0, 0)) : "";
}

// Options in the order libpq reads them: the options' name before the URI, which may give its
// own; the options' libpq options after it, so that they hold.
TEST(PgConnectionOptions, NameTheSessionUnlessTheUriDoesAndHoldOverTheUri) {
    TestDatabase db;
    ASSERT_FALSE(db.uri().empty());
    PgConnectionOptions options;
    options.applicationName = "dravensil options test";
    options.connectOptions = {{"client_encoding", "LATIN1"}};

    PgConnection named(TestServerUri(), {}, true, options);
    EXPECT_EQ(shown(named, "SHOW application_name"), "dravensil options test");
    EXPECT_EQ(shown(named, "SHOW client_encoding"), "LATIN1");

    // The test schema's URI names its sessions after the schema.
    PgConnection ownName(db.uri() + "&client_encoding=UTF8", {}, true, options);
    EXPECT_EQ(shown(ownName, "SHOW application_name").rfind("dravensil_t", 0), 0u);
    EXPECT_EQ(shown(ownName, "SHOW client_encoding"), "LATIN1");
}

// The settings of the options replace the table's limits, on every new connection.
TEST(PgConnectionOptions, SettingsReplaceTheTablesLimitsOnEveryNewConnection) {
    TestDatabase db;
    ASSERT_FALSE(db.uri().empty());
    PgConnection table(db.uri(), {});
    EXPECT_EQ(shown(table, "SHOW statement_timeout"), std::to_string(kPgStatementLimitMs) + "ms");
    EXPECT_EQ(shown(table, "SHOW idle_in_transaction_session_timeout"), "20s");

    PgConnectionOptions options;
    options.settings = "SET statement_timeout = 1234; SET lock_timeout = 321";
    PgConnection own(db.uri(), {}, true, options);
    EXPECT_EQ(shown(own, "SHOW statement_timeout"), "1234ms");
    EXPECT_EQ(shown(own, "SHOW lock_timeout"), "321ms");
    EXPECT_EQ(shown(own, "SHOW idle_in_transaction_session_timeout"), "0");

    db.dropConnections();
    EXPECT_FALSE(own.exec("SELECT 1")) << "the ended session shows at the next call";
    EXPECT_EQ(shown(own, "SHOW statement_timeout"), "1234ms") << "after opening again";
}

TEST(PgConnectionOptions, QuietNoticesLeaveStandardErrorAlone) {
    TestDatabase db;
    ASSERT_FALSE(db.uri().empty());
    const char* notice = "DO $$BEGIN RAISE NOTICE 'a notice'; END$$";
    for (const bool quiet : {false, true}) {
        PgConnectionOptions options;
        options.quietNotices = quiet;
        PgConnection conn(db.uri(), {}, true, options);
        testing::internal::CaptureStderr();
        EXPECT_TRUE(conn.exec(notice)) << conn.error();
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(said.find("a notice") != std::string::npos, !quiet) << said;
    }
}

// The wait on an idle connection passes quietly, ends as soon as the server ends the session,
// and never opens a connection itself.
TEST(PgConnectionWaitIdle, EndsWhenTheServerEndsTheSessionAndNeverOpens) {
    TestDatabase db;
    ASSERT_FALSE(db.uri().empty());
    PgConnection idle(db.uri(), {});
    ASSERT_TRUE(idle.isOpen()) << idle.error();
    EXPECT_TRUE(idle.waitIdle(std::chrono::milliseconds(0)));
    EXPECT_TRUE(idle.waitIdle(std::chrono::milliseconds(100))) << idle.error();
    EXPECT_TRUE(idle.isOpen());

    db.dropConnections();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(idle.waitIdle(std::chrono::seconds(5)));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_FALSE(idle.isOpen());
    EXPECT_FALSE(idle.error().empty());

    EXPECT_FALSE(idle.waitIdle(std::chrono::milliseconds(10)));
    EXPECT_FALSE(idle.isOpen()) << "a wait opens no connection";
    EXPECT_TRUE(idle.exec("SELECT 1")) << "the next call does: " << idle.error();
}

}  // namespace
}  // namespace dravensil
