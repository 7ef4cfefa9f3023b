// Hot standby with the real programs: two drivers on this machine stand for two machines, each
// with its own runtime folder, registry stand-in and host stand-in, both reaching the same
// fieldsim lines through tcp:// and the same table on the test run's PostgreSQL server.
// fieldsim's request log names the client of every request; the checks are made on it.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "DriverStack.h"
#include "Harness.h"
#include "app/LeadershipWatch.h"
#include "devtable/postgres/PgLeadership.h"
#include "standby/SeparateMachine.h"
#include "unit/devtable/postgres/PgTestServer.h"

namespace dravensil::itest {
namespace {

// One line of fieldsim's request log.
struct LoggedRequest {
    long long ms = 0;
    std::string port;
    std::string client;
    std::string frame;  // hex, prefix included, or "refused"
};

std::vector<LoggedRequest> readRequestLog(const std::string& path) {
    std::vector<LoggedRequest> lines;
    std::istringstream in(readFile(path));
    std::string text;
    while (std::getline(in, text)) {
        std::istringstream fields(text);
        LoggedRequest r;
        fields >> r.ms >> r.port >> r.client;
        std::getline(fields >> std::ws, r.frame);
        lines.push_back(r);
    }
    return lines;
}

// Runs one statement on uri as the plant's administrator would; the first value of its first
// row ("" when none).
std::string adminValue(const std::string& uri, const std::string& sql) {
    PGconn* conn = PQconnectdb(uri.c_str());
    PGresult* result = PQexec(conn, sql.c_str());
    std::string value = PQntuples(result) > 0 ? PQgetvalue(result, 0, 0) : "";
    PQclear(result);
    PQfinish(conn);
    return value;
}

long long nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// text with every "from" replaced by "to".
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// fieldsim's options: the request log in dir, two lines listening on listenHost (COM3 with
// stations 1 and 2, COM4 with station 1), each dropping a client silent for dropSilent seconds
// when it is given.
std::vector<std::string> fieldOptions(const TempDir& dir, const std::string& listenHost,
                                      const std::string& dropSilent) {
    std::vector<std::string> options{"--request-log", dir.file("requests.log")};
    for (const auto& [port, stations] :
         std::vector<std::pair<std::string, std::vector<std::string>>>{{"COM3", {"1", "2"}},
                                                                       {"COM4", {"1"}}}) {
        options.insert(options.end(), {"--port", port, "--listen", "tcp://" + listenHost + ":0"});
        if (!dropSilent.empty())
            options.insert(options.end(), {"--drop-silent", dropSilent});
        for (const std::string& station : stations)
            options.insert(options.end(), {"--station", station});
    }
    return options;
}

// One of the two machines: its runtime folder, registry stand-in (the field's lines and
// standby on), host stand-in and driver.
struct Machine {
    std::vector<std::string> env;
    std::vector<std::string> launch;  // what the driver is started through (none: directly)
    std::unique_ptr<Process> host;
    std::unique_ptr<Process> driver;
};

class Standby : public ::testing::Test {
protected:
    // listenHost: the address fieldsim's lines listen on; dropSilent: fieldsim's --drop-silent.
    explicit Standby(const std::string& listenHost = "127.0.0.1",
                     const std::string& dropSilent = "")
        : sim(dir, fieldOptions(dir, listenHost, dropSilent)) {}

    void SetUp() override {
        if (privateServer) {
            // A server of this test alone, which it may restart.
            std::vector<std::string> args{
                std::string(DRAVENSIL_SOURCE_DIR) + "/scripts/pg-cluster.sh", "start",
                dir.file("pg")};
            if (!serverAlsoListens.empty())
                args.push_back(serverAlsoListens);
            const RunResult started = run("/bin/bash", args, {}, 120s);
            ASSERT_EQ(started.status, 0) << started.err;
            uri = readFile(dir.file("pg/uri"));
            while (!uri.empty() && uri.back() == '\n')
                uri.pop_back();
        } else {
            uri = db.uri();
        }
        ASSERT_FALSE(uri.empty());
        const std::string field = readFile(sim.registryPath());
        for (const std::string name : {"a", "b"}) {
            Machine& m = machines[name];
            const std::string registry =
                dir.write("registry-" + name + ".ini",
                          field + "\n[HKEY_LOCAL_MACHINE\\Software\\Dravensil]\nStandby=1\n");
            m.env = {"ULMAR_REGISTRY=" + registry,
                     "KESTROVA_RUNTIME_DIR=" + dir.file("run-" + name), "KESTROVA_DEVTABLE=" + uri,
                     "QT_QPA_PLATFORM=offscreen"};
        }
        const RunResult created = tableTool({"init"});
        ASSERT_EQ(created.status, 0) << created.err;
        std::string devices = "driver = \"Dravensil\"\n\n";
        devices += deviceToml({.number = 1, .station = 1, .count = 2});
        devices += deviceToml({.number = 2, .station = 2, .count = 2});
        devices += deviceToml({.number = 3, .station = 1, .count = 2, .port = "COM4"});
        const RunResult imported = tableTool({"import", dir.write("devices.toml", devices)});
        ASSERT_EQ(imported.status, 0) << imported.err;
    }

    void TearDown() override {
        for (auto& [name, m] : machines) {
            if (m.driver)
                m.driver->stop();
            if (m.host)
                m.host->stop();
        }
        if (privateServer)
            run("/bin/bash",
                {std::string(DRAVENSIL_SOURCE_DIR) + "/scripts/pg-cluster.sh", "stop",
                 dir.file("pg")},
                {}, 60s);
    }

    RunResult tableTool(std::vector<std::string> args, const std::string& machine = "a") {
        args.insert(args.begin(), {"--table", uri});
        return run(binPath("dravensil-table"), args, machines[machine].env);
    }

    void startHost(const std::string& name) {
        Machine& m = machines[name];
        m.host = std::make_unique<Process>(binPath("dravensil-host"),
                                           std::vector<std::string>{"--language", "1"}, m.env);
        ASSERT_TRUE(m.host->waitForLine("ready", 10s * kTimeScale)) << m.host->err();
    }

    void startDriver(const std::string& name) {
        Machine& m = machines[name];
        std::vector<std::string> command = m.launch;
        command.push_back(binPath("dravensil"));
        m.driver = std::make_unique<Process>(
            command.front(), std::vector<std::string>(command.begin() + 1, command.end()), m.env);
    }

    // Has machine name reach fieldsim's lines at fieldHost and the server at serverHost: its
    // registry stand-in and table URI name them instead of the addresses the two listen on.
    void reachAt(const std::string& name, const std::string& fieldHost,
                 const std::string& serverHost) {
        Machine& m = machines[name];
        const std::string registry = "registry-" + name + ".ini";
        std::string text = readFile(dir.file(registry));
        for (const std::string listened : {"://0.0.0.0:", "://127.0.0.1:"})
            text = replaced(text, listened, "://" + fieldHost + ":");
        dir.write(registry, text);
        m.env[2] = "KESTROVA_DEVTABLE=" + replaced(uri, "@127.0.0.1:", "@" + serverHost + ":");
    }

    // Starts machine a and waits until it leads, then machine b, which waits.
    void startLeaderAndStandby() {
        ASSERT_NO_FATAL_FAILURE(startHost("a"));
        startDriver("a");
        ASSERT_TRUE(machines["a"].driver->waitForLine("Leads since", 15s * kTimeScale))
            << machines["a"].driver->err();
        ASSERT_NO_FATAL_FAILURE(startHost("b"));
        startDriver("b");
        ASSERT_TRUE(machines["b"].driver->waitForLine("standby: waits", 10s * kTimeScale))
            << machines["b"].driver->err();
        ASSERT_TRUE(waitForRequests(1, 10s)) << "machine a polls";
    }

    // Waits until the log holds a request sent after sinceMs by a client not seen before it;
    // the time of that request, or nullopt.
    std::optional<long long> firstRequestOfANewClient(long long sinceMs,
                                                      std::chrono::milliseconds timeout) {
        const auto end = deadlineAfter(timeout);
        while (std::chrono::steady_clock::now() < end) {
            std::set<std::string> before;
            for (const LoggedRequest& r : readRequestLog(dir.file("requests.log"))) {
                if (r.frame == "refused")
                    continue;
                if (r.ms <= sinceMs)
                    before.insert(r.client);
                else if (!before.count(r.client))
                    return r.ms;
            }
            std::this_thread::sleep_for(50ms);
        }
        return std::nullopt;
    }

    bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout) {
        const auto end = deadlineAfter(timeout);
        while (std::chrono::steady_clock::now() < end) {
            if (readRequestLog(dir.file("requests.log")).size() >= count)
                return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    // On every line, the requests of each client form one unbroken run: no two drivers ever
    // spoke on a line in turn or at once, and none was turned away while another held it.
    void expectNoInterleaving() {
        std::map<std::string, std::vector<std::string>> runs;  // port: clients in order
        for (const LoggedRequest& r : readRequestLog(dir.file("requests.log"))) {
            EXPECT_NE(r.frame, "refused") << r.port << " turned away " << r.client << " at " << r.ms
                                          << " while another client held the line";
            std::vector<std::string>& clients = runs[r.port];
            if (clients.empty() || clients.back() != r.client)
                clients.push_back(r.client);
        }
        for (const auto& [port, clients] : runs) {
            std::set<std::string> seen;
            for (const std::string& client : clients)
                EXPECT_TRUE(seen.insert(client).second)
                    << "on " << port << " " << client << " spoke again after another client";
        }
    }

    // How many requests on the log write the registers of station 1 on COM3 from address 0
    // with these values (function 6 or 16).
    std::size_t writesOf(const std::string& valuesHex) {
        std::size_t found = 0;
        for (const LoggedRequest& r : readRequestLog(dir.file("requests.log"))) {
            if (r.port != "COM3" || r.frame.size() < 12)
                continue;
            const std::string frame = r.frame.substr(6);  // after the radio prefix
            if ((frame.rfind("01 06 00 00 ", 0) == 0 || frame.rfind("01 10 00 00 ", 0) == 0) &&
                frame.find(valuesHex) != std::string::npos)
                ++found;
        }
        return found;
    }

    // The leader's session, as the server lists it.
    std::string leaderBackend() {
        return adminValue(uri,
                          "SELECT backend_pid FROM dravensil_leaders WHERE driver = 'Dravensil'");
    }

    // Places a write request, again while the server cannot take it yet.
    void placeWrite(const std::string& bytes) {
        RunResult placed;
        const auto end = deadlineAfter(15s);
        do {
            placed = tableTool({"write-request", "1", "--start", "0", "--bytes", bytes}, "b");
        } while (placed.status != 0 && std::chrono::steady_clock::now() < end);
        ASSERT_EQ(placed.status, 0) << placed.err;
    }

    // Waits until station 1 on COM3 holds the values (as "get" prints them).
    void expectSlaveHolds(const std::string& values) {
        const auto end = deadlineAfter(15s);
        while (sim.ctl("get COM3:1 hr 0 2") != values && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(100ms);
        EXPECT_EQ(sim.ctl("get COM3:1 hr 0 2"), values);
    }

    TempDir dir;
    Fieldsim sim;
    TestDatabase db;
    bool privateServer = false;     // the table on a server of the test's own
    std::string serverAlsoListens;  // an address that server also listens on
    std::string uri;                // the table's
    std::map<std::string, Machine> machines;
};

class StandbyOwnServer : public Standby {
protected:
    StandbyOwnServer() { privateServer = true; }
};

// Machine a on a machine of its own, whose links to the table's server and to the field can be
// cut; machine b on this one. The server (the test's own) and fieldsim's lines listen on both.
class StandbySeparateLeader : public Standby {
protected:
    // fieldsim frees a line 3 s after its client went silent, as a device server should.
    StandbySeparateLeader() : Standby("0.0.0.0", "3") { privateServer = true; }

    void SetUp() override {
        if (const std::optional<std::string> why = SeparateMachine::unavailable())
            GTEST_SKIP() << why->c_str();
        separate.emplace();
        serverAlsoListens = separate->hereAddress(SeparateMachine::Link::Server);
        ASSERT_NO_FATAL_FAILURE(Standby::SetUp());
        machines["a"].launch = separate->launch();
        reachAt("a", separate->hereAddress(SeparateMachine::Link::Field),
                separate->hereAddress(SeparateMachine::Link::Server));
        reachAt("b", "127.0.0.1", "127.0.0.1");
    }

    void TearDown() override {
        Standby::TearDown();
        separate.reset();
    }

    // Cuts the leader's links as by a pulled cable (nothing crosses, nothing is refused) and
    // follows the takeover: the leader closes every port within its fence bound while the
    // server still holds its session; the server ends that session within its bound; the
    // standby then polls within its hold-off and carries out the write (writeBytes, read back
    // from the slave as slaveHolds) the host placed meanwhile. Back on the network, the old
    // leader waits.
    void cutAndFollowTheTakeover(const std::vector<SeparateMachine::Link>& links,
                                 const std::string& writeBytes, const std::string& slaveHolds) {
        ASSERT_NO_FATAL_FAILURE(startLeaderAndStandby());
        const std::string backend = leaderBackend();
        ASSERT_FALSE(backend.empty());
        const std::string sessionsLeft =
            "SELECT count(*) FROM pg_stat_activity WHERE pid = " + backend;
        std::this_thread::sleep_for(1s);

        const long long cutAt = nowMs();
        for (const SeparateMachine::Link link : links)
            separate->cut(link);
        Process& a = *machines["a"].driver;
        const bool fenced = a.waitForLine("every port closed after", 8s * kTimeScale).has_value();
        const long long fencedSeen = nowMs();
        ASSERT_TRUE(fenced) << a.out() << a.err();
        EXPECT_EQ(adminValue(uri, sessionsLeft), "1")
            << "the server must still hold the old leader's session when it has closed its ports";
        // The end of the last statement the server answered on that session: the last check.
        const std::string lastCheck = adminValue(
            uri,
            "SELECT (extract(epoch FROM state_change) * 1000)::bigint FROM pg_stat_activity "
            "WHERE pid = " +
                backend);
        ASSERT_FALSE(lastCheck.empty());
        const long long lastCheckAt = std::stoll(lastCheck);
        placeWrite(writeBytes);

        long long endedAt = 0;
        const auto end = deadlineAfter(20s);
        while (endedAt == 0 && std::chrono::steady_clock::now() < end) {
            if (adminValue(uri, sessionsLeft) == "0")
                endedAt = nowMs();
            else
                std::this_thread::sleep_for(50ms);
        }
        ASSERT_NE(endedAt, 0) << "the server never ended the session of the leader cut off";
        const std::optional<long long> first = firstRequestOfANewClient(cutAt, 15s * kTimeScale);
        ASSERT_TRUE(first) << machines["b"].driver->out() << machines["b"].driver->err();

        std::cout << "from the last check: fence seen after " << fencedSeen - lastCheckAt
                  << " ms, session ended after " << endedAt - lastCheckAt
                  << " ms, the new leader's first request after " << *first - lastCheckAt
                  << " ms (the cut came " << cutAt - lastCheckAt << " ms after the check)\n";
        // The two bounds side by side, from the leader's last answered check.
        const long long slack = 500 * kTimeScale;
        EXPECT_LE(lastCheckAt, cutAt + 100);
        EXPECT_LE(fencedSeen - lastCheckAt, kFenceBoundMs + slack) << "the leader's fence bound";
        EXPECT_LE(endedAt - lastCheckAt, kLeaderServerBoundMs + slack) << "the server's bound";
        EXPECT_GE(*first, endedAt - 100) << "the standby polls only once the session has ended";
        EXPECT_LE(*first - endedAt, kLeadHoldOffMs + kLeadRetryMs + slack)
            << "the standby's hold-off";
        EXPECT_LE(*first - cutAt, kLeaderServerBoundMs + 5000 * kTimeScale)
            << "takeover within the bound + 5 s";
        long long lastOfTheOldLeader = 0;
        for (const LoggedRequest& r : readRequestLog(dir.file("requests.log"))) {
            if (r.client.rfind(separate->thereAddress(SeparateMachine::Link::Field) + ":", 0) == 0)
                lastOfTheOldLeader = r.ms;
        }
        EXPECT_GT(lastOfTheOldLeader, 0) << "the old leader polled from its own machine";
        EXPECT_LT(lastOfTheOldLeader, fencedSeen) << "the old leader polls no more once fenced";
        expectSlaveHolds(slaveHolds);

        for (const SeparateMachine::Link link : links)
            separate->restore(link);
        std::this_thread::sleep_for(4s);
        EXPECT_EQ(a.out().find("Leads since", a.out().find("every port closed")), std::string::npos)
            << "the old leader, back on the network, waits";
        EXPECT_FALSE(a.wait(0ms)) << "the fenced leader keeps running as standby";
        EXPECT_EQ(writesOf(writeBytes), 1u);
        expectNoInterleaving();
    }

    std::optional<SeparateMachine> separate;
};

// The leader killed with SIGKILL while the host places a write: the standby polls within 5 s,
// carries the write out once with the host's values, and the old leader started again waits.
TEST_F(Standby, LeaderKilledStandbyTakesOverWithTheWritePlacedMeanwhile) {
    ASSERT_NO_FATAL_FAILURE(startLeaderAndStandby());
    std::this_thread::sleep_for(1500ms);
    EXPECT_FALSE(machines["b"].driver->out().find("Leads since") != std::string::npos)
        << "the standby must not lead while the leader lives";
    // A write the leader carries out and acknowledges before it dies.
    placeWrite("00 05 00 06");
    expectSlaveHolds("5 6\n");
    std::this_thread::sleep_for(1s);

    const long long killedAt = nowMs();
    ::kill(machines["a"].driver->pid(), SIGKILL);
    machines["a"].driver->wait(5s);
    const RunResult placed =
        tableTool({"write-request", "1", "--start", "0", "--bytes", "12 34 56 78"}, "b");
    ASSERT_EQ(placed.status, 0) << placed.err;

    const std::optional<long long> first = firstRequestOfANewClient(killedAt, 10s);
    ASSERT_TRUE(first) << machines["b"].driver->out() << machines["b"].driver->err();
    EXPECT_LT(*first - killedAt, 5000 * kTimeScale) << "takeover within 5 s of the kill";
    EXPECT_NE(machines["b"].driver->out().find("Leads since"), std::string::npos);

    const auto end = deadlineAfter(10s);
    while (sim.ctl("get COM3:1 hr 0 2") != "4660 22136\n" && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(100ms);
    EXPECT_EQ(sim.ctl("get COM3:1 hr 0 2"), "4660 22136\n");
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(writesOf("12 34 56 78"), 1u) << "the write is sent once";
    EXPECT_EQ(writesOf("00 05 00 06"), 1u) << "an acknowledged write is not sent again";
    const RunResult stats = tableTool({"stats"});
    EXPECT_NE(stats.out.find("values stored by the leading driver on "), std::string::npos)
        << stats.out << stats.err;
    EXPECT_NE(stats.out.find("pid " + std::to_string(machines["b"].driver->pid()) + ","),
              std::string::npos)
        << stats.out;

    // The old leader comes back: it waits, and the new leader keeps polling alone.
    startDriver("a");
    ASSERT_TRUE(machines["a"].driver->waitForLine("standby: waits", 10s * kTimeScale))
        << machines["a"].driver->err();
    std::this_thread::sleep_for(4s);
    EXPECT_EQ(machines["a"].driver->out().find("Leads since"), std::string::npos);
    const RunResult check = run(binPath("dravensil"), {"--check"}, machines["a"].env);
    EXPECT_NE(check.out.find("this driver: Waits since"), std::string::npos)
        << check.out << check.err;
    EXPECT_NE(check.out.find("; leader "), std::string::npos) << check.out;
    expectNoInterleaving();
}

// The leader's leadership session ended from the server: the leader closes every port within
// its fence bound and waits; the standby takes over; no write placed meanwhile is lost.
TEST_F(Standby, LeadershipSessionEndedFromTheServerFencesTheLeader) {
    ASSERT_NO_FATAL_FAILURE(startLeaderAndStandby());
    const std::string backend = leaderBackend();
    ASSERT_FALSE(backend.empty());
    const long long endedAt = nowMs();
    adminValue(uri, "SELECT pg_terminate_backend(" + backend + ")");
    const RunResult placed =
        tableTool({"write-request", "1", "--start", "0", "--bytes", "0A 0B 0C 0D"}, "b");
    ASSERT_EQ(placed.status, 0) << placed.err;

    Process& a = *machines["a"].driver;
    const std::optional<std::string> lost =
        a.waitForLine("every port closed after", 5s * kTimeScale);
    ASSERT_TRUE(lost) << a.out() << a.err();
    const std::optional<long long> first = firstRequestOfANewClient(endedAt, 10s);
    ASSERT_TRUE(first) << machines["b"].driver->out() << machines["b"].driver->err();
    EXPECT_LT(*first - endedAt, 5000 * kTimeScale);
    EXPECT_FALSE(a.wait(0ms)) << "the fenced leader keeps running as standby";

    const auto end = deadlineAfter(10s);
    while (sim.ctl("get COM3:1 hr 0 2") != "2571 3085\n" && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(100ms);
    EXPECT_EQ(sim.ctl("get COM3:1 hr 0 2"), "2571 3085\n");
    // The old leader never polls again while the new one leads.
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(a.out().find("Leads since", a.out().find("every port closed")), std::string::npos);
    expectNoInterleaving();
}

// Each machine keeps its own rules: a second start beside the standby defers to it, and the
// standby ends when its host's main window goes away while the leader polls on.
TEST_F(Standby, SecondStartAndHostWatchKeepTheirRulesOnTheStandby) {
    ASSERT_NO_FATAL_FAILURE(startLeaderAndStandby());
    const RunResult second = run(binPath("dravensil"), {}, machines["b"].env);
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.out.find("standby"), std::string::npos) << "it deferred before standby";
    EXPECT_FALSE(machines["b"].driver->wait(0ms)) << "the first copy runs on";

    machines["b"].host->stop();
    EXPECT_TRUE(machines["b"].driver->wait(10s * kTimeScale)) << "the standby ends with its host";
    EXPECT_FALSE(machines["a"].driver->wait(0ms));
    const long long now = nowMs();
    EXPECT_TRUE(firstRequestOfANewClient(0, 1s)) << "the leader polls";
    std::this_thread::sleep_for(1500ms);
    long long latest = 0;
    for (const LoggedRequest& r : readRequestLog(dir.file("requests.log")))
        latest = std::max(latest, r.ms);
    EXPECT_GT(latest, now) << "the leader polls on";
}

// Standby on a table that only one machine reaches is refused with a message that says so.
TEST_F(Standby, RefusedOnASqliteTable) {
    Machine& m = machines["a"];
    ASSERT_NO_FATAL_FAILURE(startHost("a"));
    std::vector<std::string> env = m.env;
    env[2] = "KESTROVA_DEVTABLE=" + dir.file("devtable.sqlite3");
    ASSERT_EQ(run(binPath("dravensil-table"), {"init"}, env).status, 0);
    const RunResult refused = run(binPath("dravensil"), {}, env);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("standby needs the device table on PostgreSQL"), std::string::npos)
        << refused.err;
}

// The leader's leadership session stops answering (its server process stopped, as a network
// that drops every packet looks to the leader): the leader closes every port within its fence
// bound; nobody polls while the old session holds the lock; once it ends, a leader polls again.
TEST_F(Standby, SilentLeadershipSessionFencesTheLeaderWithinItsBound) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "stopping a server process needs root";
    ASSERT_NO_FATAL_FAILURE(startLeaderAndStandby());
    const std::string backend = leaderBackend();
    ASSERT_FALSE(backend.empty());
    const pid_t server = static_cast<pid_t>(std::stol(backend));
    const long long stoppedAt = nowMs();
    ASSERT_EQ(::kill(server, SIGSTOP), 0);
    Process& a = *machines["a"].driver;
    const bool fenced = a.waitForLine("every port closed after", 8s * kTimeScale).has_value();
    const long long fencedSeen = nowMs();
    std::this_thread::sleep_for(3s);
    ::kill(server, SIGCONT);
    ASSERT_TRUE(fenced) << a.out() << a.err();
    EXPECT_LT(fencedSeen - stoppedAt, 4000 + 500 * kTimeScale) << "the fence bound";

    long long lastBefore = 0;
    for (const LoggedRequest& r : readRequestLog(dir.file("requests.log"))) {
        if (r.ms < fencedSeen + 3000)
            lastBefore = r.ms;
    }
    EXPECT_LT(lastBefore, fencedSeen) << "nobody polls while the silent session holds the lock";
    EXPECT_TRUE(firstRequestOfANewClient(fencedSeen, 15s)) << "a leader polls once it has ended";
    placeWrite("00 2A 00 2B");
    expectSlaveHolds("42 43\n");
    expectNoInterleaving();
}

// The server restarted: every session ends; the leader closes every port, one driver leads
// again, and a write placed across the restart reaches the slave.
TEST_F(StandbyOwnServer, ServerRestartedOneDriverLeadsAgain) {
    ASSERT_NO_FATAL_FAILURE(startLeaderAndStandby());
    const long long restartedAt = nowMs();
    const RunResult restarted = run(
        "/bin/bash",
        {std::string(DRAVENSIL_SOURCE_DIR) + "/scripts/pg-cluster.sh", "restart", dir.file("pg")},
        {}, 60s);
    ASSERT_EQ(restarted.status, 0) << restarted.err;
    placeWrite("11 11 22 22");
    Process& a = *machines["a"].driver;
    EXPECT_TRUE(a.waitForLine("every port closed after", 10s * kTimeScale)) << a.out() << a.err();
    EXPECT_TRUE(firstRequestOfANewClient(restartedAt, 20s))
        << a.out() << machines["b"].driver->out();
    expectSlaveHolds("4369 8738\n");
    expectNoInterleaving();
}

// The leader cut off from the table's server while its field stays reachable.
TEST_F(StandbySeparateLeader, LeaderCutOffFromTheServerIsFencedBeforeTheServerHandsOver) {
    cutAndFollowTheTakeover({SeparateMachine::Link::Server}, "00 07 00 08", "7 8\n");
}

// The leader's machine gone from the network as a whole: its lines stay held on fieldsim's
// side until fieldsim, set as the user guide advises, drops the silent client; the standby
// takes over all the same.
TEST_F(StandbySeparateLeader, LeaderMachineGoneTheStandbyTakesOverWithinTheServersBound) {
    cutAndFollowTheTakeover({SeparateMachine::Link::Server, SeparateMachine::Link::Field},
                            "00 09 00 0A", "9 10\n");
}

}  // namespace
}  // namespace dravensil::itest
