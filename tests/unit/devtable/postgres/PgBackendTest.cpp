// The table cases on PostgreSQL, and what only a table on a server has: a connection that
// breaks and comes back, the server named without its password, a database that holds other
// tables of the same names.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "PgTestServer.h"
#include "TableSemantics.h"
#include "devtable/RecordNumbers.h"
#include "devtable/TableLocation.h"
#include "devtable/postgres/PgConnection.h"
#include "devtable/postgres/PgSchema.h"
#include "devtable/postgres/PgTableEditor.h"
#include "devtable/postgres/PgTableFactory.h"

namespace dravensil {
namespace {

class PgBackend final : public Backend {
public:
    PgBackend() : factory_(database_.uri()) {
        std::string error;
        EXPECT_EQ(createPgDevTable(database_.uri(), error), CreateResult::Created) << error;
        editor_ = PgTableEditor::open(database_.uri(), "Dravensil", error);
        EXPECT_NE(editor_, nullptr) << error;
    }
    DevTableFactory& factory() override { return factory_; }
    void putDevices(const std::vector<DeviceEntry>& devices) override {
        ASSERT_TRUE(editor_->replaceDevices(devices)) << editor_->error();
    }
    void hold(std::uint16_t device, bool on) override {
        ASSERT_TRUE(editor_->setHold(device, on)) << editor_->error();
    }
    void placeRequest(std::uint16_t device, std::uint16_t start,
                      std::vector<std::uint8_t> values) override {
        ASSERT_TRUE(editor_->placeWriteRequest(device, start, values, {})) << editor_->error();
    }
    std::vector<LineStatsRow> lineStats() override {
        std::vector<LineStatsRow> rows;
        EXPECT_TRUE(editor_->lineStats(rows)) << editor_->error();
        return rows;
    }
    RecordBuffer hostRecord(std::uint16_t recordNumber) override {
        RecordBuffer record{};
        EXPECT_TRUE(editor_->readRecord(recordNumber, record)) << editor_->error();
        return record;
    }

private:
    TestDatabase database_;
    PgTableFactory factory_;
    std::unique_ptr<PgTableEditor> editor_;
};

INSTANTIATE_TEST_SUITE_P(Backends, TableSemantics,
                         testing::Values(BackendParam{
                             "Postgres", [] { return std::make_unique<PgBackend>(); }}),
                         backendName);

// The password the test server's URI carries.
std::string passwordOf(const std::string& uri) {
    const auto at = uri.find('@');
    const auto colon = uri.rfind(':', at);
    return uri.substr(colon + 1, at - colon - 1);
}

TEST(PgTable, LocationChoosesTheEngineByTheUriScheme) {
    EXPECT_TRUE(IsPostgresUri("postgresql://plant@db.example/table"));
    EXPECT_TRUE(IsPostgresUri("postgres://db/table"));
    EXPECT_FALSE(IsPostgresUri("/srv/report/devtable.sqlite3"));
    EXPECT_FALSE(IsPostgresUri("postgresql.sqlite3"));
    EXPECT_FALSE(IsPostgresUri("C:\\report\\postgres://x"));
    std::string error;
    auto tables = MakeTableFactory("postgresql://u:secret@127.0.0.1:1/none", error);
    ASSERT_NE(tables, nullptr) << error;
    EXPECT_EQ(tables->tableName(), "postgresql 127.0.0.1:1/none");
}

TEST(PgTable, UnreachableServerIsNamedWithoutItsPassword) {
    // Nothing listens on port 1 of the loopback.
    PgTableFactory tables("postgresql://plant:s3cr3tword@127.0.0.1:1/devtable");
    EXPECT_EQ(tables.openDriverView("Dravensil"), nullptr);
    const std::string error = tables.lastError();
    EXPECT_NE(error.find("127.0.0.1:1/devtable"), std::string::npos) << error;
    EXPECT_EQ(error.find("s3cr3tword"), std::string::npos) << error;
}

TEST(PgTable, InitRefusesOtherTablesOfTheSameNamesAndKeepsAnExistingTable) {
    TestDatabase database;
    ASSERT_FALSE(database.uri().empty());
    {
        PgConnection db(database.uri(), {});
        ASSERT_TRUE(db.exec("CREATE TABLE records (id integer)")) << db.error();
    }
    std::string error;
    EXPECT_EQ(createPgDevTable(database.uri(), error), CreateResult::Failed);
    EXPECT_NE(error.find("left unchanged"), std::string::npos) << error;
    EXPECT_EQ(error.find(passwordOf(database.uri())), std::string::npos) << error;
    PgTableFactory tables(database.uri());
    EXPECT_EQ(tables.openDriverView("Dravensil"), nullptr);
    EXPECT_NE(tables.lastError().find("not a device table"), std::string::npos)
        << tables.lastError();

    TestDatabase empty;
    ASSERT_EQ(createPgDevTable(empty.uri(), error), CreateResult::Created) << error;
    EXPECT_EQ(createPgDevTable(empty.uri(), error), CreateResult::FunctionsRenewed) << error;
}

TEST(PgTable, StoresResumeByThemselvesAfterTheConnectionBroke) {
    TestDatabase database;
    std::string error;
    ASSERT_EQ(createPgDevTable(database.uri(), error), CreateResult::Created) << error;
    PgTableFactory tables(database.uri());
    auto view = tables.openDriverView("Dravensil");
    ASSERT_NE(view, nullptr) << tables.lastError();
    view->recordBuffer.data[0] = 0x11;
    ASSERT_EQ(view->SetDevData(dataRecord(5)), 1);

    database.dropConnections();
    testing::internal::CaptureStderr();
    view->recordBuffer.data[0] = 0x22;
    const int first = view->SetDevData(dataRecord(5));
    const int gate = view->GetDevData(writeResultGoodRecord(5));
    const int second = view->SetDevData(dataRecord(5));
    const std::string said = testing::internal::GetCapturedStderr();

    // The store that met the broken connection fails and is told; the next call opens a new one.
    EXPECT_EQ(first, 0);
    EXPECT_EQ(gate, 1);
    EXPECT_EQ(second, 1);
    EXPECT_NE(said.find("postgresql 127.0.0.1:"), std::string::npos) << said;
    EXPECT_NE(said.find("stores succeed again"), std::string::npos) << said;
    EXPECT_EQ(said.find(passwordOf(database.uri())), std::string::npos) << said;
    auto other = tables.openDriverView("Dravensil");
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(other->GetDevData(dataRecord(5)), 1);
    EXPECT_EQ(other->recordBuffer.data[0], 0x22);
}

TEST(PgTable, FailingStoresAreReportedOncePerStreak) {
    TestDatabase database;
    std::string error;
    ASSERT_EQ(createPgDevTable(database.uri(), error), CreateResult::Created) << error;
    PgTableFactory tables(database.uri());
    auto view = tables.openDriverView("Dravensil");
    ASSERT_NE(view, nullptr) << tables.lastError();
    {
        // Every store now fails at the server, as on a full disk: the records refuse new rows.
        PgConnection db(database.uri(), {});
        ASSERT_TRUE(db.exec("ALTER TABLE records ADD CONSTRAINT full_disk CHECK (false) NOT VALID"))
            << db.error();
    }
    testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(view->SetDevData(dataRecord(7)), 0);
    std::string said = testing::internal::GetCapturedStderr();
    std::size_t reports = 0;
    for (auto at = said.find("values do not reach the host"); at != std::string::npos;
         at = said.find("values do not reach the host", at + 1))
        ++reports;
    EXPECT_EQ(reports, 1u) << said;
    {
        PgConnection db(database.uri(), {});
        ASSERT_TRUE(db.exec("ALTER TABLE records DROP CONSTRAINT full_disk")) << db.error();
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(view->SetDevData(dataRecord(7)), 1);
    said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("stores succeed again"), std::string::npos) << said;
}

// Runs dravensil-table of this build with the table in KESTROVA_DEVTABLE; its exit status, -1
// when it could not be run.
int runTool(const std::string& uri, std::vector<std::string> args) {
    const char* tool = DRAVENSIL_TABLE_TOOL;
    const pid_t child = fork();
    if (child == 0) {
        setenv("KESTROVA_DEVTABLE", uri.c_str(), 1);
        std::vector<char*> argv{const_cast<char*>(tool)};
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(tool, argv.data());
        _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// The host is another program: dravensil-table write-request places each request, as fast as
// the driver takes them, while this process polls the device as the poll cycle does. Every
// request is taken with the values it placed.
TEST(PgTable, NoWriteLostWithTheToolPlacingRequests) {
    TestDatabase database;
    std::string error;
    ASSERT_EQ(createPgDevTable(database.uri(), error), CreateResult::Created) << error;
    auto host = PgTableEditor::open(database.uri(), "Dravensil", error);
    ASSERT_NE(host, nullptr) << error;
    constexpr std::uint16_t kDevice = 1500;  // beyond the summary: found by its request byte
    ASSERT_TRUE(host->replaceDevices({{kDevice, deviceOn("\\\\.\\COM2", 1, 1)}}));

    std::atomic<bool> polling{true};
    std::atomic<int> placed{0};
    std::atomic<bool> toolFailed{false};
    std::thread placer([&] {
        auto reader = PgTableEditor::open(database.uri(), "Dravensil", error);
        RecordBuffer request{};
        while (polling.load() && reader) {
            if (!reader->readRecord(writeRequestRecord(kDevice), request) || request.request != 0)
                continue;
            const int n = placed.load() + 1;
            char bytes[8];
            std::snprintf(bytes, sizeof bytes, "%02X %02X", n & 0xFF, n >> 8);
            if (runTool(database.uri(), {"write-request", std::to_string(kDevice), "--start", "10",
                                         "--bytes", bytes}) != 0) {
                toolFailed.store(true);
                return;
            }
            placed.store(n);
        }
    });

    PgTableFactory tables(database.uri());
    auto view = tables.openDriverView("Dravensil");
    ASSERT_NE(view, nullptr) << tables.lastError();
    std::vector<int> taken;
    // 400 poll rounds, and more while the tool (a process started for each request) has not
    // yet placed a few requests on a busy machine.
    const auto enough = [&](int round) {
        return round >= 400 && (taken.size() >= 5 || round >= 20000);
    };
    for (int round = 0; !enough(round) && !toolFailed.load(); ++round) {
        if (view->GetDevData(writeResultGoodRecord(kDevice)) == 1) {
            std::memset(view->recordBuffer.data, 0xEE, kDataAreaSize);
            view->recordBuffer.status = 0;
            ASSERT_EQ(view->SetDevData(dataRecord(kDevice)), 1);
        }
        ASSERT_EQ(view->GetDevData(writeRequestRecord(kDevice)), 1);
        if (view->recordBuffer.request == 0)
            continue;
        const RecordBuffer request = view->recordBuffer;
        ASSERT_EQ(view->GetDevData(dataRecord(kDevice)), 1);
        taken.push_back(view->recordBuffer.data[10] | view->recordBuffer.data[11] << 8);
        view->recordBuffer = request;
        view->recordBuffer.status = 0;
        ASSERT_EQ(view->SetDevData(writeRequestRecord(kDevice)), 1);
    }
    polling.store(false);
    placer.join();

    ASSERT_FALSE(toolFailed.load()) << "dravensil-table write-request failed";
    ASSERT_FALSE(taken.empty());
    for (std::size_t i = 0; i < taken.size(); ++i)
        ASSERT_EQ(taken[i], static_cast<int>(i + 1)) << "request " << i + 1 << " taken";
    const int last = placed.load();
    if (last > static_cast<int>(taken.size())) {
        RecordBuffer data{};
        ASSERT_TRUE(host->readRecord(dataRecord(kDevice), data));
        EXPECT_EQ(data.data[10] | data.data[11] << 8, last)
            << "the waiting request keeps its values";
    }
}

}  // namespace
}  // namespace dravensil
