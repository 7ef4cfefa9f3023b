// The views of one factory on one server connection: how many connections the server sees, the
// views' stores from many threads, a connection ended by the server or cut on the way, a server
// away when port views are made, the round trips of a poll and the longest wait of a store.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <regex>
#include <thread>
#include <vector>

#include <signal.h>
#include <unistd.h>

#include "PgTestServer.h"
#include "ServerRelay.h"
#include "TableSemantics.h"
#include "devtable/RecordNumbers.h"
#include "devtable/postgres/PgConnection.h"
#include "devtable/postgres/PgSchema.h"
#include "devtable/postgres/PgTableEditor.h"
#include "devtable/postgres/PgTableFactory.h"

namespace dravensil {
namespace {

constexpr const char* kDriver = "Dravensil";

// The server processes of the connections the server holds for the test's schema (its URI names
// them after it).
std::vector<long> serverBackends(const std::string& uri) {
    std::smatch found;
    static const std::regex named("application_name=([a-z0-9_]+)");
    if (!std::regex_search(uri, found, named))
        return {};
    PgConnection admin(TestServerUri(), {});
    PgResult pids;
    EXPECT_TRUE(admin.runText("SELECT pid FROM pg_stat_activity WHERE application_name = $1",
                              PgParams().text(found[1].str()), false, &pids))
        << admin.error();
    std::vector<long> backends;
    for (int row = 0; row < pids.rows(); ++row)
        backends.push_back(static_cast<long>(pids.integer(row, 0)));
    return backends;
}

long serverConnections(const std::string& uri) {
    return static_cast<long>(serverBackends(uri).size());
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Whether every line said on standard error is a report of the table, the server's multi-line
// messages folded into it.
void expectOneLinePerReport(const std::string& said) {
    std::size_t start = 0;
    while (start < said.size()) {
        const std::size_t end = said.find('\n', start);
        const std::string line = said.substr(start, end - start);
        EXPECT_EQ(line.rfind("dravensil: device table ", 0), 0u) << line;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
}

std::string portPath(int port) {
    return "\\\\.\\COM" + std::to_string(port);
}

// A table whose device d (1..ports) is wired to COM port d and writes on request.
class SharedTable : public testing::Test {
protected:
    static constexpr int kPorts = 8;

    void SetUp() override {
        ASSERT_FALSE(database_.uri().empty());
        std::string error;
        ASSERT_EQ(createPgDevTable(database_.uri(), error), CreateResult::Created) << error;
        host_ = PgTableEditor::open(database_.uri(), kDriver, error);
        ASSERT_NE(host_, nullptr) << error;
        std::vector<DeviceEntry> devices;
        for (int d = 1; d <= kPorts; ++d) {
            const std::string path = portPath(d);
            devices.push_back({static_cast<std::uint16_t>(d), deviceOn(path.c_str(), 1, 1)});
        }
        ASSERT_TRUE(host_->replaceDevices(devices)) << host_->error();
    }

    // What the driver does at its start (the status window's device list), then one view per
    // port, as each port thread makes its own.
    std::vector<std::unique_ptr<DevTable>> driverAndPortViews(PgTableFactory& tables) {
        std::vector<std::unique_ptr<DevTable>> views;
        views.push_back(tables.openDriverView(kDriver));
        EXPECT_NE(views.back(), nullptr) << tables.lastError();
        for (std::uint32_t d = views.back()->firstDevice; d <= views.back()->lastDevice; ++d) {
            DevDataStruct record{};
            EXPECT_EQ(views.back()->GetDevStruct(static_cast<std::uint16_t>(d), &record), 1);
        }
        for (int port = 1; port <= kPorts; ++port) {
            views.push_back(tables.openPortView(kDriver, static_cast<std::uint16_t>(port)));
            EXPECT_NE(views.back(), nullptr) << tables.lastError();
        }
        return views;
    }

    TestDatabase database_;
    std::unique_ptr<PgTableEditor> host_;
};

TEST_F(SharedTable, DriverViewAndEveryPortViewHoldOneServerConnection) {
    PgTableFactory tables(database_.uri());
    auto views = driverAndPortViews(tables);
    for (auto& view : views) {
        view->recordBuffer.status = 1;
        EXPECT_EQ(view->SetDevData(dataRecord(1)), 1);
    }
    host_.reset();
    EXPECT_EQ(serverConnections(database_.uri()), 1);
}

// Each port thread polls its device as the poll cycle does while the host places write requests
// for every device through a connection of its own: each request is taken with the values it
// placed, in order, none lost to a data record's store of another thread's turn.
TEST_F(SharedTable, PortThreadsInterleavedKeepEveryHostWrite) {
    PgTableFactory tables(database_.uri());
    auto views = driverAndPortViews(tables);
    std::atomic<bool> polling{true};
    std::vector<std::vector<int>> taken(kPorts + 1);
    std::vector<std::thread> ports;
    for (int port = 1; port <= kPorts; ++port) {
        ports.emplace_back([&, port] {
            DevTable& view = *views[static_cast<std::size_t>(port)];
            const auto device = static_cast<std::uint16_t>(port);
            for (int round = 0; round < 2000 && polling.load(); ++round) {
                if (view.GetDevData(writeResultGoodRecord(device)) == 1) {
                    std::memset(view.recordBuffer.data, 0xEE, kDataAreaSize);
                    view.recordBuffer.status = 0;
                    EXPECT_EQ(view.SetDevData(dataRecord(device)), 1);
                }
                if (view.GetDevData(writeRequestRecord(device)) != 1) {
                    ADD_FAILURE() << "port " << port << ": the write request record not read";
                    return;
                }
                if (view.recordBuffer.request == 0)
                    continue;
                const RecordBuffer request = view.recordBuffer;
                EXPECT_EQ(view.GetDevData(dataRecord(device)), 1);
                taken[device].push_back(view.recordBuffer.data[10] | view.recordBuffer.data[11]
                                                                         << 8);
                view.recordBuffer = request;
                view.recordBuffer.status = 0;
                EXPECT_EQ(view.SetDevData(writeRequestRecord(device)), 1);
            }
        });
    }
    // The host places the next request for a device once the driver took the one before.
    std::vector<int> placed(kPorts + 1, 0);
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(20) &&
           *std::min_element(placed.begin() + 1, placed.end()) < 6) {
        for (int d = 1; d <= kPorts; ++d) {
            RecordBuffer request{};
            ASSERT_TRUE(
                host_->readRecord(writeRequestRecord(static_cast<std::uint16_t>(d)), request))
                << host_->error();
            if (request.request != 0)
                continue;
            const int n = ++placed[d];
            const std::vector<std::uint8_t> values{static_cast<std::uint8_t>(n & 0xFF),
                                                   static_cast<std::uint8_t>(n >> 8)};
            ASSERT_TRUE(host_->placeWriteRequest(static_cast<std::uint16_t>(d), 10, values, {}))
                << host_->error();
        }
    }
    // The host's connection and the one of every view.
    EXPECT_EQ(serverConnections(database_.uri()), 2);
    polling.store(false);
    for (std::thread& port : ports)
        port.join();
    for (int d = 1; d <= kPorts; ++d) {
        ASSERT_FALSE(taken[d].empty()) << "device " << d;
        for (std::size_t i = 0; i < taken[d].size(); ++i)
            ASSERT_EQ(taken[d][i], static_cast<int>(i + 1)) << "device " << d;
    }
}

// The server ends the shared connection (as a restart or an administrator does): the view whose
// call meets it reports the failure once, the next turn opens a new connection, and every view
// stores again, still on one connection.
TEST_F(SharedTable, ConnectionEndedByTheServerIsReportedOnceAndEveryViewStoresAgain) {
    PgTableFactory tables(database_.uri());
    auto views = driverAndPortViews(tables);
    for (auto& view : views)
        ASSERT_EQ(view->SetDevData(dataRecord(2)), 1);
    host_.reset();  // only the views' connection is left to end
    database_.dropConnections();

    testing::internal::CaptureStderr();
    std::vector<int> lastStore;
    for (int round = 0; round < 3; ++round) {
        lastStore.clear();
        for (auto& view : views) {
            view->recordBuffer.data[0] = static_cast<std::uint8_t>(round);
            lastStore.push_back(view->SetDevData(dataRecord(2)));
        }
    }
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(lastStore.begin(), lastStore.end(), 1), static_cast<long>(views.size()));
    const std::size_t reports = occurrences(said, "values do not reach the host");
    EXPECT_GE(reports, 1u) << said;
    EXPECT_LE(reports, views.size()) << said;
    EXPECT_EQ(occurrences(said, "stores succeed again"), reports) << said;
    expectOneLinePerReport(said);
    EXPECT_EQ(serverConnections(database_.uri()), 1);
}

// While the way to the server is cut, one attempt to reach it is made per retry wait: the views
// that come after it fail at once with its reason, each reporting its streak once.
TEST_F(SharedTable, UnreachableServerIsTriedOncePerWaitNotByEveryView) {
    ServerRelay relay(database_.uri());
    ASSERT_FALSE(relay.uri().empty());
    PgTableFactory tables(relay.uri());
    auto views = driverAndPortViews(tables);
    relay.cut(true);

    testing::internal::CaptureStderr();
    const auto start = std::chrono::steady_clock::now();
    auto longest = std::chrono::steady_clock::duration::zero();
    for (int round = 0; round < 3; ++round) {
        for (auto& view : views) {
            const auto before = std::chrono::steady_clock::now();
            EXPECT_EQ(view->SetDevData(dataRecord(3)), 0);
            EXPECT_EQ(view->GetDevData(writeResultGoodRecord(3)), 0);
            longest = std::max(longest, std::chrono::steady_clock::now() - before);
        }
    }
    const auto spent = std::chrono::steady_clock::now() - start;
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(occurrences(said, "values do not reach the host"), views.size()) << said;
    EXPECT_LE(relay.refused(), 1 + spent / kPgRetryWait) << said;
    EXPECT_LT(longest, std::chrono::seconds(kPgWaitSeconds));
}

// The server is away when the port threads start: their views are made all the same, with the
// devices the driver view read at the start; their stores fail, each view reporting once, and
// go on by themselves once the server answers, on one connection.
TEST_F(SharedTable, PortViewsMadeWhileTheServerIsAwayStoreOnceItAnswers) {
    ServerRelay relay(database_.uri());
    ASSERT_FALSE(relay.uri().empty());
    // No wait between attempts, so that the test needs none.
    PgTableFactory tables(relay.uri(), std::chrono::milliseconds(0));
    auto driverView = tables.openDriverView(kDriver);
    ASSERT_NE(driverView, nullptr) << tables.lastError();
    for (std::uint16_t d = 1; d <= kPorts; ++d) {
        DevDataStruct record{};
        ASSERT_EQ(driverView->GetDevStruct(d, &record), 1);
    }
    relay.cut(true);

    std::vector<std::unique_ptr<DevTable>> views;
    for (int port = 1; port <= kPorts; ++port) {
        views.push_back(tables.openPortView(kDriver, static_cast<std::uint16_t>(port)));
        ASSERT_NE(views.back(), nullptr) << tables.lastError();
        EXPECT_NE(tables.lastError().find("postgresql 127.0.0.1:"), std::string::npos)
            << tables.lastError();
        DevTable& view = *views.back();
        EXPECT_EQ(view.firstDevice, 1);
        EXPECT_EQ(view.lastDevice, kPorts);
        for (std::uint16_t d = 1; d <= kPorts; ++d) {
            DevDataStruct record{};
            ASSERT_EQ(view.GetDevStruct(d, &record), 1);
            EXPECT_EQ(record.enabled, d == port ? 1 : 0) << "port " << port << " device " << d;
        }
    }
    testing::internal::CaptureStderr();
    for (int round = 0; round < 2; ++round) {
        for (int port = 1; port <= kPorts; ++port) {
            DevTable& view = *views[static_cast<std::size_t>(port - 1)];
            const auto device = static_cast<std::uint16_t>(port);
            EXPECT_EQ(view.GetDevData(writeResultGoodRecord(device)), 0);
            EXPECT_EQ(view.SetDevData(dataRecord(device)), 0);
        }
    }
    relay.cut(false);
    for (int port = 1; port <= kPorts; ++port) {
        DevTable& view = *views[static_cast<std::size_t>(port - 1)];
        const auto device = static_cast<std::uint16_t>(port);
        EXPECT_EQ(view.GetDevData(writeResultGoodRecord(device)), 1);
        view.recordBuffer.data[0] = static_cast<std::uint8_t>(0x40 + port);
        view.recordBuffer.status = 0;
        EXPECT_EQ(view.SetDevData(dataRecord(device)), 1);
    }
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(occurrences(said, "values do not reach the host"), views.size()) << said;
    EXPECT_EQ(occurrences(said, "stores succeed again"), views.size()) << said;
    for (std::uint16_t d = 1; d <= kPorts; ++d) {
        RecordBuffer data{};
        ASSERT_TRUE(host_->readRecord(dataRecord(d), data)) << host_->error();
        EXPECT_EQ(data.data[0], 0x40 + d);
    }
    host_.reset();
    EXPECT_EQ(serverConnections(database_.uri()), 1);
}

// A poll's table work, the store gate and the data record's store, is two exchanges with the
// server, on a connection other views use as well.
TEST_F(SharedTable, PollsTableWorkIsTwoRoundTrips) {
    PgTableFactory tables(database_.uri());
    auto views = driverAndPortViews(tables);
    DevTable& port = *views[1];
    for (int poll = 0; poll < 3; ++poll) {
        const std::uint64_t before = tables.roundTrips();
        ASSERT_EQ(port.GetDevData(writeResultGoodRecord(1)), 1);
        port.recordBuffer.data[0] = static_cast<std::uint8_t>(poll);
        ASSERT_EQ(port.SetDevData(dataRecord(1)), 1);
        EXPECT_EQ(tables.roundTrips() - before, 2u) << "poll " << poll;
        ASSERT_EQ(views[2]->SetDevData(dataRecord(2)), 1);
    }
}

// The host holds the row of a data record locked: two port threads storing it, one waiting for
// the lock and the other for its turn meanwhile, both give up within the wait of a store; once
// the host lets go both store again.
TEST_F(SharedTable, NoStoreWaitsLongerThanTheStoreWait) {
    PgTableFactory tables(database_.uri());
    auto views = driverAndPortViews(tables);
    ASSERT_EQ(views[1]->SetDevData(dataRecord(1)), 1);
    PgConnection holder(database_.uri(), {});
    ASSERT_TRUE(holder.begin()) << holder.error();
    ASSERT_TRUE(holder.runText("SELECT 1 FROM records WHERE driver = $1 AND number = $2 FOR UPDATE",
                               PgParams().text(kDriver).integer(dataRecord(1)), false))
        << holder.error();

    testing::internal::CaptureStderr();
    std::chrono::steady_clock::duration took[2]{};
    int stored[2] = {-1, -1};
    std::vector<std::thread> ports;
    for (int i = 0; i < 2; ++i) {
        ports.emplace_back([&, i] {
            const auto start = std::chrono::steady_clock::now();
            stored[i] = views[static_cast<std::size_t>(i + 1)]->SetDevData(dataRecord(1));
            took[i] = std::chrono::steady_clock::now() - start;
        });
    }
    for (std::thread& port : ports)
        port.join();
    holder.rollback();
    const std::string said = testing::internal::GetCapturedStderr();
    for (int i = 0; i < 2; ++i) {
        EXPECT_LE(took[i], std::chrono::seconds(kPgWaitSeconds) + std::chrono::milliseconds(500))
            << "port " << i + 1;
    }
    // The first in line waits for the host's lock; the one behind it for its turn.
    EXPECT_EQ(stored[0] + stored[1], 0) << said;
    expectOneLinePerReport(said);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(views[static_cast<std::size_t>(i + 1)]->SetDevData(dataRecord(1)), 1);
}

// The host holds the records write-locked: a port thread's store waits for the lock in short
// tries, so another port thread's reads on the same connection each take well under a second
// meanwhile; the store gives up within the wait of a store, and stores once the host lets go.
TEST_F(SharedTable, StoreMeetingALockedTableLeavesTheConnectionToTheOthers) {
    PgTableFactory tables(database_.uri());
    auto views = driverAndPortViews(tables);
    PgConnection holder(database_.uri(), {});
    ASSERT_TRUE(holder.begin()) << holder.error();
    ASSERT_TRUE(holder.exec("LOCK TABLE records IN EXCLUSIVE MODE")) << holder.error();

    testing::internal::CaptureStderr();
    std::atomic<bool> storing{true};
    int stored = -1;
    std::chrono::steady_clock::duration took{};
    std::thread port([&] {
        const auto start = std::chrono::steady_clock::now();
        stored = views[1]->SetDevData(dataRecord(1));
        took = std::chrono::steady_clock::now() - start;
        storing = false;
    });
    int reads = 0;
    std::chrono::steady_clock::duration longestRead{};
    while (storing) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(views[2]->GetDevData(dataRecord(2)), 1);
        longestRead = std::max(longestRead, std::chrono::steady_clock::now() - start);
        ++reads;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    port.join();
    holder.rollback();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(stored, 0) << said;
    EXPECT_LE(took, std::chrono::seconds(kPgWaitSeconds) + std::chrono::milliseconds(500));
    EXPECT_GE(reads, 10);
    EXPECT_LT(longestRead, std::chrono::seconds(1));
    expectOneLinePerReport(said);
    EXPECT_EQ(views[1]->SetDevData(dataRecord(1)), 1);
}

// A lock the host lets go within the wait of a store delays the store only: it is stored.
TEST_F(SharedTable, StoreWaitsOutALockShorterThanTheStoreWait) {
    PgTableFactory tables(database_.uri());
    auto views = driverAndPortViews(tables);
    PgConnection holder(database_.uri(), {});
    ASSERT_TRUE(holder.begin()) << holder.error();
    ASSERT_TRUE(holder.exec("LOCK TABLE records IN EXCLUSIVE MODE")) << holder.error();
    std::thread host([&] {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        holder.rollback();
    });
    testing::internal::CaptureStderr();
    const int stored = views[1]->SetDevData(dataRecord(1));
    host.join();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(stored, 1);
    EXPECT_EQ(said, "");
}

// A driver fencing itself off cuts its table calls short: a store held by a server that no longer
// answers (its process stopped, as behind a dead network) ends at once instead of at the end of
// its wait, calls fail at once while the cut lasts, and stores go on once it is lifted.
TEST_F(SharedTable, CallsCutShortEndAtOnceThoughTheServerDoesNotAnswer) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "stopping a server process needs root";
    PgTableFactory tables(database_.uri());
    auto views = driverAndPortViews(tables);
    views[1]->recordBuffer.status = 1;
    ASSERT_EQ(views[1]->SetDevData(dataRecord(1)), 1);
    host_.reset();
    const std::vector<long> backends = serverBackends(database_.uri());
    ASSERT_EQ(backends.size(), 1u);
    const pid_t server = static_cast<pid_t>(backends.front());
    ASSERT_EQ(::kill(server, SIGSTOP), 0);
    struct Resume {
        pid_t pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume{server};

    testing::internal::CaptureStderr();
    std::atomic<bool> waiting{false};
    int stored = -1;
    std::thread port([&] {
        waiting = true;
        stored = views[1]->SetDevData(dataRecord(1));
    });
    while (!waiting)
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the store awaits its answer
    const auto cut = std::chrono::steady_clock::now();
    tables.cutShortCalls(true);
    port.join();
    const auto took = std::chrono::steady_clock::now() - cut;
    EXPECT_EQ(views[2]->SetDevData(dataRecord(2)), 0);
    const auto refused = std::chrono::steady_clock::now() - cut - took;
    ::kill(server, SIGCONT);
    tables.cutShortCalls(false);
    const std::string said = testing::internal::GetCapturedStderr();

    EXPECT_EQ(stored, 0) << said;
    EXPECT_LT(took, std::chrono::milliseconds(500));
    EXPECT_LT(refused, std::chrono::milliseconds(100));
    EXPECT_NE(said.find("cut short"), std::string::npos) << said;
    EXPECT_EQ(views[1]->SetDevData(dataRecord(1)), 1);
}

}  // namespace
}  // namespace dravensil
