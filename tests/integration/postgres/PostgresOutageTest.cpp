// The driver polling with its table on PostgreSQL while the server goes away and comes back:
// a private server (scripts/pg-cluster.sh in the test's folder) stopped for a few seconds and
// started again, and the driver's session (one connection, shared by its ports) ended by the
// server (pg_terminate_backend) on the test server. Polling goes on throughout; each port reports
// its failure once and says when its stores succeed again; fresh values reach the table within
// seconds, without a driver restart; no output carries the server's password.
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <thread>

#include "devtable/postgres/PgConnection.h"
#include "integration/FaultStack.h"

namespace dravensil::itest {
namespace {

const std::string kClusterScript = std::string(DRAVENSIL_SOURCE_DIR) + "/scripts/pg-cluster.sh";

// A server of the test's own, stopped and its data removed at the end, also when the test fails.
class PrivateServer {
public:
    PrivateServer() {
        const RunResult started = cluster("start");
        if (started.status != 0)
            throw std::runtime_error("pg-cluster.sh start failed: " + started.err);
        std::istringstream(readFile(dir_.file("uri"))) >> uri_;
    }
    ~PrivateServer() { cluster("stop"); }
    PrivateServer(const PrivateServer&) = delete;
    PrivateServer& operator=(const PrivateServer&) = delete;

    const std::string& uri() const { return uri_; }
    // The password of the URI: postgresql://user:PASSWORD@host...
    std::string password() const {
        const std::size_t from = uri_.find(':', uri_.find("//")) + 1;
        return uri_.substr(from, uri_.find('@') - from);
    }
    RunResult cluster(const std::string& action) {
        return run("/bin/bash", {kClusterScript, action, dir_.path()}, {}, 120s);
    }

private:
    TempDir dir_;
    std::string uri_;
};

// The fault stack (two ports, a device on each) with its table on the private server.
class PostgresServerOutage : public FaultStack {
protected:
    PostgresServerOutage() { placeTableAt(server.uri()); }

    // Waits until the driver's standard error has count lines with text.
    void waitForLines(const std::string& text, std::size_t count) {
        const auto end = deadlineAfter(20s);
        while (driverErrorLinesWith(text) < count && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(100ms);
    }

    PrivateServer server;
};

TEST_F(PostgresServerOutage, PollingGoesOnAndStoresResumeAfterTheServerReturns) {
    ASSERT_EQ(server.cluster("halt").status, 0);
    ASSERT_NO_FATAL_FAILURE(setSlaves(sim, 300));
    // While the server is away every port goes on polling and reports the failure once.
    expectEveryPortPolls(sim);
    waitForLines("values do not reach the host", 2);
    std::this_thread::sleep_for(3s);
    expectEveryPortPolls(sim);
    EXPECT_EQ(driverErrorLinesWith("values do not reach the host"), 2u) << driver->err();

    const RunResult resumed = server.cluster("resume");
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    const auto back = std::chrono::steady_clock::now();
    expectBothOnlineWith(300);
    EXPECT_LT(std::chrono::steady_clock::now() - back, 10s * kTimeScale);
    waitForLines("stores succeed again", 2);
    EXPECT_EQ(driverErrorLinesWith("stores succeed again"), 2u) << driver->err();
    EXPECT_EQ(driverErrorLinesWith("values do not reach the host"), 2u) << driver->err();

    const std::string password = server.password();
    ASSERT_FALSE(password.empty());
    EXPECT_EQ(driver->err().find(password), std::string::npos);
    EXPECT_EQ(driver->out().find(password), std::string::npos);
    EXPECT_EQ(host->out().find(password), std::string::npos);
    EXPECT_EQ(host->err().find(password), std::string::npos);
    expectDriverEndsOnClose();
}

// The test server's own table: the sessions of the test's schema are ended while polling.
class PostgresSessionsEnded : public FaultStack {
protected:
    PostgresSessionsEnded() : FaultStack(Engine::Postgres) {}

    // Ends the driver's session: the sessions of the schema's application name but this one's.
    // The driver holds one connection for all its ports, so there is at least that one.
    void endDriverSessions() {
        PgConnection db(table, {});
        PgResult ended;
        ASSERT_TRUE(
            db.runText("SELECT count(*) FROM (SELECT pg_terminate_backend(pid) FROM "
                       "pg_stat_activity WHERE application_name = current_schema() "
                       "AND pid <> pg_backend_pid()) AS t",
                       PgParams{}, false, &ended))
            << db.error();
        EXPECT_GE(ended.integer(0, 0), 1) << "the driver's session was not found";
    }
};

TEST_F(PostgresSessionsEnded, EachPortStoresAgainOnANewSession) {
    ASSERT_NO_FATAL_FAILURE(endDriverSessions());
    ASSERT_NO_FATAL_FAILURE(setSlaves(sim, 400));
    expectBothOnlineWith(400);
    expectEveryPortPolls(sim);
    // Both ports' values reach the table on the new session. The call that met the ended
    // session fails alone: when it was a record store its port reported it once and the next
    // store succeeded; when it was line statistics (they fail quietly) nothing was reported.
    // The other port's calls take the new session: it reports nothing.
    EXPECT_LE(driverErrorLinesWith("values do not reach the host"), 1u) << driver->err();
    EXPECT_EQ(driverErrorLinesWith("stores succeed again"),
              driverErrorLinesWith("values do not reach the host"))
        << driver->err();
    expectDriverEndsOnClose();
}

}  // namespace
}  // namespace dravensil::itest
