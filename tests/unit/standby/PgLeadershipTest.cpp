// Leadership on the test run's PostgreSQL server: the advisory lock, who leads, and the end of a
// leadership session.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "devtable/postgres/PgLeadership.h"
#include "unit/devtable/postgres/PgTestServer.h"

namespace dravensil {
namespace {

// Runs one statement on uri and gives the first value of its first row ("" when none).
std::string firstValue(const std::string& uri, const std::string& sql) {
    PGconn* conn = PQconnectdb(uri.c_str());
    PGresult* result = PQexec(conn, sql.c_str());
    EXPECT_TRUE(PQresultStatus(result) == PGRES_TUPLES_OK ||
                PQresultStatus(result) == PGRES_COMMAND_OK)
        << PQresultErrorMessage(result);
    std::string value = PQntuples(result) > 0 ? PQgetvalue(result, 0, 0) : "";
    PQclear(result);
    PQfinish(conn);
    return value;
}

// A driver name of this test alone: advisory locks are shared by the whole database, which
// other tests use at the same time.
std::string testDriverName() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string("leadtest-") + info->name() + "-" + std::to_string(::getpid());
}

TEST(LeadershipKey, IsTheTableMarkAndTheNamesHash) {
    // FNV-1a of "Dravensil" and of the empty name (the offset basis itself).
    EXPECT_EQ(LeadershipKeyOf("Dravensil").first, 0x4B445442);
    EXPECT_EQ(static_cast<std::uint32_t>(LeadershipKeyOf("").second), 0x811C9DC5u);
    EXPECT_EQ(static_cast<std::uint32_t>(LeadershipKeyOf("a").second), 0xE40C292Cu);
    EXPECT_NE(LeadershipKeyOf("Dravensil").second, LeadershipKeyOf("Dravensil2").second);
}

class PgLeadershipTest : public ::testing::Test {
protected:
    TestDatabase db;
    std::string name = testDriverName();
};

TEST_F(PgLeadershipTest, OneLeadsTheOtherWaitsAndSeesWhoLeads) {
    ASSERT_FALSE(db.uri().empty());
    PgLeadership first(db.uri(), name, "alpha", 101);
    PgLeadership second(db.uri(), name, "beta", 202);
    EXPECT_FALSE(second.leader(3000)) << "no leader before anyone leads";

    ASSERT_TRUE(first.tryLead(3000)) << first.lastError();
    EXPECT_FALSE(second.tryLead(3000));
    EXPECT_TRUE(first.holdFor(0, 1500)) << first.lastError();

    const std::optional<LeaderInfo> seen = second.leader(3000);
    ASSERT_TRUE(seen) << second.lastError();
    EXPECT_EQ(seen->host, "alpha");
    EXPECT_EQ(seen->pid, 101);
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    EXPECT_NEAR(static_cast<double>(seen->sinceMs), static_cast<double>(now), 60000.0);

    // The lock the server holds is the documented pair of keys.
    const LeadershipKey key = LeadershipKeyOf(name);
    EXPECT_EQ(
        firstValue(
            db.uri(),
            "SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND "
            "granted AND classid::bigint = " +
                std::to_string(static_cast<std::uint32_t>(key.first)) + " AND objid::bigint = " +
                std::to_string(static_cast<std::uint32_t>(key.second)) + " AND objsubid = 2"),
        "1");
}

TEST_F(PgLeadershipTest, DriversOfOtherNamesLeadAlongside) {
    ASSERT_FALSE(db.uri().empty());
    PgLeadership first(db.uri(), name, "alpha", 1);
    PgLeadership other(db.uri(), name + "-other", "beta", 2);
    EXPECT_TRUE(first.tryLead(3000)) << first.lastError();
    EXPECT_TRUE(other.tryLead(3000)) << other.lastError();
}

// The leader's session ended by an administrator: the leader knows at its next wait, without
// waiting out the check's deadline, and the other takes over at its next try.
TEST_F(PgLeadershipTest, ASessionEndedFromTheServerHandsLeadershipOver) {
    ASSERT_FALSE(db.uri().empty());
    PgLeadership first(db.uri(), name, "alpha", 1);
    PgLeadership second(db.uri(), name, "beta", 2);
    ASSERT_TRUE(first.tryLead(3000)) << first.lastError();
    ASSERT_FALSE(second.tryLead(3000));

    firstValue(db.uri(),
               "SELECT pg_terminate_backend(backend_pid) FROM dravensil_leaders WHERE driver = '" +
                   name + "'");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(first.holdFor(5000, 1500));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000))
        << "the end of the session shows while waiting";
    EXPECT_FALSE(first.lastError().empty());

    EXPECT_TRUE(second.tryLead(3000)) << second.lastError();
    EXPECT_FALSE(first.tryLead(3000)) << "the old leader now waits";
    const std::optional<LeaderInfo> seen = first.leader(3000);
    ASSERT_TRUE(seen) << first.lastError();
    EXPECT_EQ(seen->host, "beta");
}

// A server that stops answering (as a dead network looks): the check gives up at its deadline
// instead of waiting for an answer that never comes.
TEST_F(PgLeadershipTest, ACheckWithoutAnswerEndsAtItsDeadline) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "stopping a server process needs root";
    ASSERT_FALSE(db.uri().empty());
    PgLeadership first(db.uri(), name, "alpha", 1);
    ASSERT_TRUE(first.tryLead(3000)) << first.lastError();
    const std::string backend = firstValue(
        db.uri(), "SELECT backend_pid FROM dravensil_leaders WHERE driver = '" + name + "'");
    ASSERT_FALSE(backend.empty());
    const pid_t server = static_cast<pid_t>(std::stol(backend));
    ASSERT_EQ(::kill(server, SIGSTOP), 0);
    const auto start = std::chrono::steady_clock::now();
    const bool held = first.holdFor(100, 500);
    const auto took = std::chrono::steady_clock::now() - start;
    ::kill(server, SIGCONT);
    EXPECT_FALSE(held);
    EXPECT_LT(took, std::chrono::milliseconds(1500));
    EXPECT_NE(first.lastError().find("no answer"), std::string::npos) << first.lastError();
    EXPECT_EQ(first.lastError().find(" s)"), std::string::npos)
        << "the check waited 0.5 s, not the table's call length: " << first.lastError();
}

// A leader whose object goes (its process ends) frees the lock as soon as the server has ended
// its session: the next tries of the other take it.
TEST_F(PgLeadershipTest, ALeaderThatEndsFreesTheLock) {
    ASSERT_FALSE(db.uri().empty());
    PgLeadership second(db.uri(), name, "beta", 2);
    {
        PgLeadership first(db.uri(), name, "alpha", 1);
        ASSERT_TRUE(first.tryLead(3000)) << first.lastError();
        ASSERT_FALSE(second.tryLead(3000));
        EXPECT_TRUE(second.leader(3000));
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    bool took = false;
    while (!took && std::chrono::steady_clock::now() < end) {
        took = second.tryLead(3000);
        if (!took)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(took) << second.lastError();
}

TEST(PgLeadershipUnreachable, FailsInTimeNamingTheServerWithoutPassword) {
    // A port on loopback where nothing listens: refused at once.
    PgLeadership lead("postgresql://user:secret@127.0.0.1:1/plant", "x", "h", 1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(lead.tryLead(1000));
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::seconds(kLeaderConnectSeconds + 1));
    EXPECT_NE(lead.lastError().find("127.0.0.1:1/plant"), std::string::npos) << lead.lastError();
    EXPECT_EQ(lead.lastError().find("secret"), std::string::npos) << lead.lastError();
    EXPECT_FALSE(lead.holdFor(0, 100));
}

}  // namespace
}  // namespace dravensil
