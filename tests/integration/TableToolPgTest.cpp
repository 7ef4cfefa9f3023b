// dravensil-table with the table on PostgreSQL: a copy between the engines keeps every row and
// is all or nothing, and a watch outlives its connection. Each test has a schema of its own on
// the run's test server.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Harness.h"
#include "PgTestServer.h"
#include "TableContentsCheck.h"
#include "devtable/DevTableEditor.h"
#include "devtable/DevTableSchema.h"
#include "devtable/LineStatsTable.h"
#include "devtable/RecordNumbers.h"
#include "devtable/SqliteDb.h"
#include "devtable/TableLocation.h"
#include "devtable/postgres/PgConnection.h"

namespace dravensil {
namespace {

using itest::RunResult;
using namespace std::chrono_literals;

constexpr const char* kMainList = R"toml(driver = "Dravensil"
[[device]]
number = 1
station = 1
areaKind = 0x4
portPath = '\\.\COM3'
[[device]]
number = 3
station = 2005
areaKind = 0x800000
radioAddress = "泵站,7"
portPath = '\\.\COM4'
[[device]]
number = 1999
station = 9
areaKind = 0x4
portPath = '\\.\COM4'
)toml";

constexpr const char* kOtherList = R"toml(driver = "Standby"
[[device]]
number = 7
station = 7
areaKind = 0x4
portPath = '/dev/ttyUSB0'
)toml";

// Bytes no two records share, so that a record landing under another number shows.
RecordBuffer Pattern(std::uint16_t seed) {
    RecordBuffer record;
    auto* bytes = reinterpret_cast<std::uint8_t*>(&record);
    std::uint32_t state = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < sizeof record; ++i) {
        state = state * 1103515245u + 12345u;
        bytes[i] = static_cast<std::uint8_t>(state >> 16);
    }
    return record;
}

LineStatsRow Stats(std::uint16_t device, std::uint16_t port) {
    LineStatsRow row;
    row.device = device;
    row.port = port;
    row.requests = 4000000000u;
    row.goodReplies = 3999999000u;
    row.noResponse = 7;
    row.crcErrors = 2;
    row.headerErrors = 1;
    row.exceptionReplies = 5;
    row.exceptionsByCode[2] = 3;
    row.exceptionsByCode[255] = 2;
    row.otherFailures = 4;
    row.writeAttempts = 11;
    row.writeFailures = 1;
    row.rttLastMs = 38;
    row.rttTotalMs = 90000000000ull;
    row.rttSamples = 3999999000u;
    row.lastGoodReadMs = 1765000000123;
    row.lastOfflineMs = device == 1 ? 0 : 1764000000456;
    return row;
}

class TableToolPg : public testing::Test {
protected:
    RunResult tool(std::vector<std::string> args) {
        return itest::run(itest::binPath("dravensil-table"), args);
    }

    // A table of two drivers with records of every kind, holds and line statistics.
    std::string filledFile(const std::string& name) {
        const std::string path = dir_.file(name);
        EXPECT_EQ(tool({"--table", path, "init"}).status, 0);
        for (const char* list : {kMainList, kOtherList}) {
            const RunResult imported =
                tool({"--table", path, "import", dir_.write("devices.toml", list)});
            EXPECT_EQ(imported.status, 0) << imported.err;
        }
        std::string error;
        const auto editor = DevTableEditor::open(path, "Dravensil", error);
        EXPECT_TRUE(editor) << error;
        if (!editor)
            return path;
        for (const std::uint16_t number :
             std::vector<std::uint16_t>{0, 2, 1001, 10000, 20003, 32768, 65535}) {
            const RecordBuffer record = Pattern(number);
            EXPECT_TRUE(editor->patchRecord(
                number, 0,
                std::span(reinterpret_cast<const std::uint8_t*>(&record), sizeof record)))
                << editor->error();
        }
        const std::uint8_t values[] = {0x12, 0x34};
        const std::uint8_t mask[] = {0xFF, 0x0F};
        EXPECT_TRUE(editor->placeWriteRequest(3, 4, values, mask)) << editor->error();
        EXPECT_TRUE(editor->setHold(1999, true)) << editor->error();
        auto db = openDevTableFile(path, error);
        const auto stats = db ? LineStatsTable::open(*db, error) : nullptr;
        EXPECT_TRUE(stats) << error;
        const LineStatsRow rows[] = {Stats(1, 3), Stats(3, 4)};
        if (stats) {
            EXPECT_TRUE(stats->store("Dravensil", rows, error)) << error;
        }
        return path;
    }

    TableContents wholeTable(const std::string& location) {
        std::string error;
        const auto editor = OpenTableEditor(location, "Dravensil", error);
        EXPECT_TRUE(editor) << error;
        return editor ? itest::WholeTable(*editor) : TableContents{};
    }

    void serverSql(const std::string& sql) {
        PgConnection db(server_.uri(), {});
        EXPECT_TRUE(db.exec(sql.c_str())) << db.error();
    }

    itest::TempDir dir_;
    TestDatabase server_;
};

TEST_F(TableToolPg, CopyToTheServerAndBackKeepsEveryRowByteForByte) {
    ASSERT_FALSE(server_.uri().empty());
    const std::string from = filledFile("from.sqlite3");
    const TableContents original = wholeTable(from);
    ASSERT_EQ(original.devices.size(), 4u);
    ASSERT_EQ(original.holds.size(), 1u);
    ASSERT_EQ(original.stats.size(), 2u);

    RunResult result = tool({"copy", from, server_.uri()});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("of 2 drivers from " + from + " to postgresql "), std::string::npos)
        << result.out;
    EXPECT_EQ(result.out.find(server_.uri()), std::string::npos) << "the URI is never shown";
    EXPECT_TRUE(itest::SameContents(original, wholeTable(server_.uri())));

    const std::string back = dir_.file("back.sqlite3");
    result = tool({"copy", server_.uri(), back});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(itest::SameContents(original, wholeTable(back)));

    // What the tool shows of the copy on the server is what it showed of the file.
    for (const char* command : {"list", "stats"}) {
        const RunResult there = tool({"--table", server_.uri(), command});
        const RunResult here = tool({"--table", from, command});
        EXPECT_EQ(there.status, 0) << there.err;
        EXPECT_EQ(there.out, here.out) << command;
    }
}

TEST_F(TableToolPg, CopyIntoATableThatHoldsDevicesIsRefusedAndLeavesItAlone) {
    ASSERT_FALSE(server_.uri().empty());
    const std::string from = filledFile("from.sqlite3");
    const std::string file = dir_.file("used.sqlite3");
    for (const std::string& to : {server_.uri(), file}) {
        ASSERT_EQ(tool({"--table", to, "init"}).status, 0);
        ASSERT_EQ(tool({"--table", to, "import", dir_.write("other.toml", kOtherList)}).status, 0);
        const TableContents before = wholeTable(to);
        const RunResult result = tool({"copy", from, to});
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.err.find("the table already holds 1 devices, 1 records"),
                  std::string::npos)
            << result.err;
        EXPECT_EQ(result.err.find("://"), std::string::npos) << "no URI shown: " << result.err;
        EXPECT_TRUE(itest::SameContents(before, wholeTable(to)));
    }
}

// A table made before the server functions took their present form (here: the store gate as a
// SQL function that lets every store through) gets this version's functions from init, in
// place; every row stays as it was.
TEST_F(TableToolPg, InitOnATableOfThisVersionRenewsItsFunctionsAndKeepsItsRows) {
    ASSERT_FALSE(server_.uri().empty());
    const std::string from = filledFile("from.sqlite3");
    ASSERT_EQ(tool({"copy", from, server_.uri()}).status, 0);
    serverSql(
        "CREATE OR REPLACE FUNCTION dravensil_store_gate(p_driver text, p_device integer) "
        "RETURNS integer LANGUAGE sql STABLE AS $$ SELECT 1 $$");
    const auto serverValue = [this](const char* sql) {
        PgConnection db(server_.uri(), {});
        PgResult result;
        EXPECT_TRUE(db.runText(sql, PgParams(), false, &result)) << db.error();
        return result.rows() == 1 ? std::string(result.value(0, 0)) : std::string("(no row)");
    };
    const char* gateLanguage =
        "SELECT l.lanname FROM pg_proc p JOIN pg_language l ON l.oid = p.prolang "
        "JOIN pg_namespace n ON n.oid = p.pronamespace "
        "WHERE p.proname = 'dravensil_store_gate' AND n.nspname = current_schema()";
    // Device 1999 is held: the present gate keeps its store back, the old one does not.
    const char* heldGate = "SELECT dravensil_store_gate('Dravensil', 1999)";
    ASSERT_EQ(serverValue(gateLanguage), "sql");
    ASSERT_EQ(serverValue(heldGate), "1");
    const TableContents before = wholeTable(server_.uri());

    const RunResult result = tool({"--table", server_.uri(), "init"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("already is a device table; its server functions were replaced"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(result.out.find("://"), std::string::npos) << "no URI shown: " << result.out;
    EXPECT_EQ(serverValue(gateLanguage), "plpgsql");
    EXPECT_EQ(serverValue(heldGate), "0");
    EXPECT_TRUE(itest::SameContents(before, wholeTable(server_.uri())));
}

TEST_F(TableToolPg, CopyThatFailsHalfWayLeavesNothingWritten) {
    ASSERT_FALSE(server_.uri().empty());
    const std::string from = filledFile("from.sqlite3");

    // The server refuses the last record: the devices and records before it go too.
    ASSERT_EQ(tool({"--table", server_.uri(), "init"}).status, 0);
    serverSql("ALTER TABLE records ADD CONSTRAINT refused CHECK (number <> 65535)");
    RunResult result = tool({"copy", from, server_.uri()});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("record 65535 of driver Dravensil"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("nothing copied"), std::string::npos) << result.err;
    EXPECT_TRUE(itest::SameContents(TableContents{}, wholeTable(server_.uri())));

    // A file refusing the last line statistics row (as a full disk would at its end).
    serverSql("ALTER TABLE records DROP CONSTRAINT refused");
    ASSERT_EQ(tool({"copy", from, server_.uri()}).status, 0);
    const std::string to = dir_.file("to.sqlite3");
    ASSERT_EQ(tool({"--table", to, "init"}).status, 0);
    {
        std::string error;
        auto db = openDevTableFile(to, error);
        ASSERT_TRUE(db) << error;
        ASSERT_TRUE(LineStatsTable::open(*db, error)) << error;
        ASSERT_TRUE(
            db->exec("CREATE TRIGGER refused BEFORE INSERT ON line_stats "
                     "WHEN NEW.device = 3 BEGIN SELECT RAISE(ABORT, 'disk full'); END",
                     error))
            << error;
    }
    result = tool({"copy", server_.uri(), to});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("disk full"), std::string::npos) << result.err;
    EXPECT_TRUE(itest::SameContents(TableContents{}, wholeTable(to)));

    // A source that is no table: no destination is made.
    serverSql("DROP TABLE devtable_marks");
    const std::string none = dir_.file("none.sqlite3");
    result = tool({"copy", server_.uri(), none});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("nothing copied"), std::string::npos) << result.err;
    EXPECT_FALSE(std::filesystem::exists(none));
}

TEST_F(TableToolPg, WatchAndStatsGoOnAfterTheServerEndsTheirConnections) {
    ASSERT_FALSE(server_.uri().empty());
    ASSERT_EQ(tool({"--table", server_.uri(), "init"}).status, 0);
    ASSERT_EQ(tool({"--table", server_.uri(), "import", dir_.write("main.toml", kMainList)}).status,
              0);
    itest::Process watch(itest::binPath("dravensil-table"),
                         {"--table", server_.uri(), "watch", "--interval", "20"});
    itest::Process stats(itest::binPath("dravensil-table"),
                         {"--table", server_.uri(), "stats", "--watch"});
    // Imported, never read: offline.
    ASSERT_TRUE(watch.waitForLine("device 3 (D4) status 1: (all zero)", 5s)) << watch.err();
    ASSERT_TRUE(stats.waitForLine("line statistics of driver Dravensil", 5s)) << stats.err();

    server_.dropConnections();
    for (int i = 0; i < 250 && (watch.err().find("answers again") == std::string::npos ||
                                stats.err().find("answers again") == std::string::npos);
         ++i)
        std::this_thread::sleep_for(20ms);
    const RunResult set =
        tool({"--table", server_.uri(), "set-record", "3", "--at", "0", "--bytes", "00 2A 00 00"});
    ASSERT_EQ(set.status, 0) << set.err;
    EXPECT_TRUE(watch.waitForLine("device 3 (D4) status 1: 00 2A", 5s)) << watch.err();
    for (itest::Process* process : {&watch, &stats}) {
        EXPECT_EQ(process->stop(), 0) << "ended at the failed read: " << process->err();
        const std::string err = process->err();
        EXPECT_NE(err.find("trying again"), std::string::npos) << err;
        EXPECT_EQ(err.find("trying again"), err.rfind("trying again")) << "reported once: " << err;
        EXPECT_NE(err.find("answers again"), std::string::npos) << err;
        EXPECT_EQ(err.find("://"), std::string::npos) << "no URI shown: " << err;
    }
}

}  // namespace
}  // namespace dravensil
