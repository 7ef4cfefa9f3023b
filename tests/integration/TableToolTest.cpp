// dravensil-table as integrators use it: a table made and filled by the tool, read and
// written by the driver's own table view.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "DriverStack.h"
#include "Harness.h"
#include "TableContentsCheck.h"
#include "devtable/CDevdataTable.h"
#include "devtable/DevTableEditor.h"
#include "devtable/RecordNumbers.h"
#include "devtable/WaitDbMutex.h"
#include "platform/NamedMutex.h"
#include "platform/TextCodec.h"
#include "platform/posix/PosixNamedMutex.h"

namespace dravensil {
namespace {

using itest::RunResult;
using namespace std::chrono_literals;

const char* kDeviceList = R"toml(driver = "Dravensil"

[[device]]
number = 1             # device number, 1..1999
station = 1
areaKind = 0x4
addressBase = 0
unitSelector = 2
startAddress = 0
replyTimeout = 500
count = 10
mode = 1
enabled = 1
period = 1
radioAddress = "12,3"
portPath = '\\.\COM3'
baudRate = 9600
dataBits = 8
stopBits = 1.0
parity = "EVEN|130"
delayText = "10"
failLimit = 3
options = 0x80

[[device]]
number = 3
station = 2005
areaKind = 0x800000
enabled = 1
stopBits = 1.5
radioAddress = "泵站,7"
portPath = '\\.\COM4'
)toml";

class TableTool : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(tool({"init"}).status, 0);
        const std::string list = dir_.write("devices.toml", kDeviceList);
        const RunResult imported = tool({"import", list});
        ASSERT_EQ(imported.status, 0) << imported.err;
    }

    RunResult tool(std::vector<std::string> args) {
        return itest::runTableTool(table_, std::move(args));
    }

    itest::TempDir dir_;
    std::string table_ = dir_.file("devtable.sqlite3");
};

TEST_F(TableTool, ImportedDevicesAreWhatTheDriverReads) {
    CDevdataTable view(table_, "Dravensil");
    ASSERT_TRUE(view.isOpen()) << view.error();
    EXPECT_EQ(view.firstDevice, 1);
    EXPECT_EQ(view.lastDevice, 3);

    DevDataStruct record;
    ASSERT_EQ(view.GetDevStruct(1, &record), 1);
    EXPECT_EQ(record.station, 1);
    EXPECT_EQ(record.areaKind, 0x4);
    EXPECT_EQ(record.unitSelector, 2);
    EXPECT_EQ(record.replyTimeout, 500);
    EXPECT_EQ(record.count, 10);
    EXPECT_EQ(record.mode, 1);
    EXPECT_EQ(record.enabled, 1);
    EXPECT_EQ(record.period, 1);
    EXPECT_EQ(fieldText(record.radioAddress), "12,3");
    EXPECT_EQ(fieldText(record.portPath), "\\\\.\\COM3");
    EXPECT_EQ(record.baudRate, 9600u);
    EXPECT_EQ(record.dataBits, 8);
    EXPECT_EQ(record.stopBits, 1.0f);
    EXPECT_EQ(fieldText(record.parity), "EVEN|130");
    EXPECT_EQ(fieldText(record.delayText), "10");
    EXPECT_EQ(record.failLimit, 3);
    EXPECT_EQ(record.options, 0x80);

    ASSERT_EQ(view.GetDevStruct(3, &record), 1);
    EXPECT_EQ(record.station, 2005);
    EXPECT_EQ(record.areaKind, 0x800000);
    EXPECT_EQ(record.stopBits, 1.5f);
    // A missing field takes what a working line needs, not 0.
    EXPECT_EQ(record.enabled, 1);
    EXPECT_EQ(record.mode, 1);
    EXPECT_EQ(record.period, 1);
    EXPECT_EQ(record.count, 1);
    EXPECT_EQ(record.replyTimeout, 500);
    EXPECT_EQ(record.unitSelector, 2);
    EXPECT_EQ(record.baudRate, 9600u);
    EXPECT_EQ(record.dataBits, 8);
    EXPECT_EQ(fieldText(record.parity), "NONE");
    EXPECT_EQ(record.failLimit, 3);
    EXPECT_EQ(fieldText(record.delayText), "10");
    EXPECT_EQ(record.startAddress, 0) << "fields without a working default are 0";
    EXPECT_EQ(record.options, 0);
    EXPECT_EQ(fieldText(record.radioAddress), *utf8ToGbk("泵站,7")) << "texts are stored as GBK";

    CDevdataTable com4(table_, "Dravensil", 4);
    ASSERT_EQ(com4.GetDevStruct(1, &record), 1);
    EXPECT_EQ(record.enabled, 0);
    ASSERT_EQ(com4.GetDevStruct(3, &record), 1);
    EXPECT_EQ(record.enabled, 1);

    const RunResult listed = tool({"list"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out.find("0x800000"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("泵站,7"), std::string::npos) << listed.out;
    // Beside each table number, the label the host and the status window give the device.
    EXPECT_NE(listed.out.find("number host  station"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("     3 D4       2005"), std::string::npos) << listed.out;
}

TEST_F(TableTool, BadDeviceListNamesFileLineAndFieldAndChangesNothing) {
    struct Case {
        const char* fault;
        const char* device;  // the body of a [[device]] table starting on line 3
        const char* where;   // expected "<line>: field '<name>'"
    };
    const Case cases[] = {
        {"unknown field", "number = 1\nstation = 4\nbaud = 9600\n", ":5: field 'baud'"},
        {"out of range", "number = 1\nmode = 256\n", ":4: field 'mode'"},
        {"negative", "number = 1\nbaudRate = -9600\n", ":4: field 'baudRate'"},
        {"text too long", "number = 1\nparity = \"EVEN|130000\"\n", ":4: field 'parity'"},
        {"terminator does not fit", "number = 1\nportPath = '\\\\.\\COM1234567'\n",
         ":4: field 'portPath'"},
        {"wrong type", "number = 1\nperiod = \"5\"\n", ":4: field 'period'"},
        {"odd stop bits", "number = 1\nstopBits = 1.2\n", ":4: field 'stopBits'"},
        {"device number too large", "number = 65536\n", ":3: field 'number'"},
        // Only devices 1..1999 have records of their own.
        {"device number 0", "number = 0\n", ":3: field 'number': value 0 is outside 1..1999"},
        {"device number 2000", "number = 2000\n",
         ":3: field 'number': value 2000 is outside 1..1999"},
        {"device number missing", "station = 4\n", ":2: field 'number': missing"},
        {"station missing", "number = 5\nareaKind = 0x4\nportPath = 'x'\n",
         ":2: device 5: field 'station': missing"},
        {"areaKind missing", "number = 5\nstation = 1\nportPath = 'x'\n",
         ":2: device 5: field 'areaKind': missing"},
        {"portPath missing", "number = 5\nstation = 1\nareaKind = 0x4\n",
         ":2: device 5: field 'portPath': missing"},
    };
    const std::string before = tool({"list"}).out;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        const std::string file =
            dir_.write("bad.toml", std::string("driver = \"Dravensil\"\n[[device]]\n") + c.device +
                                       "\n[[device]]\nnumber = 9\n");
        const RunResult result = tool({"import", file});
        EXPECT_NE(result.status, 0);
        EXPECT_NE(result.err.find(file + c.where), std::string::npos) << result.err;
        EXPECT_EQ(tool({"list"}).out, before);
    }
}

TEST_F(TableTool, ValuesThatCanNeverWorkAreImportedWithAWarning) {
    const std::string file = dir_.write("zeros.toml", R"toml(driver = "Dravensil"
[[device]]
number = 5
station = 1
areaKind = 0x4
portPath = '\\.\COM3'
replyTimeout = 0
count = 0
baudRate = 0
[[device]]
number = 6
station = 2
areaKind = 0x4
portPath = '\\.\COM3'
mode = 2
count = 0
)toml");
    const RunResult result = tool({"import", file});
    ASSERT_EQ(result.status, 0) << result.err;
    for (const char* field : {"replyTimeout", "count", "baudRate"}) {
        EXPECT_NE(result.err.find(file + ":2: device 5: field '" + field + "' is 0"),
                  std::string::npos)
            << result.err;
    }
    EXPECT_EQ(result.err.find("device 6"), std::string::npos)
        << "a write-only device reads nothing: " << result.err;
    CDevdataTable view(table_, "Dravensil");
    DevDataStruct record;
    ASSERT_EQ(view.GetDevStruct(5, &record), 1);
    EXPECT_EQ(record.replyTimeout, 0) << "taken as given";
}

// A device the driver has not read must not look online to the host: a data record never
// stored would read as status 0 with zero values, for ever on a port that never opens.
TEST_F(TableTool, NewDeviceStartsOfflineAndAKeptRecordStays) {
    CDevdataTable view(table_, "Dravensil");
    ASSERT_EQ(view.GetDevData(dataRecord(1)), 1);
    EXPECT_EQ(view.recordBuffer.status, 1);
    EXPECT_EQ(view.recordBuffer.data[0], 0);

    // A record the driver stored stays as it is when the list is imported again.
    view.recordBuffer.status = 0;
    view.recordBuffer.data[0] = 0x42;
    ASSERT_EQ(view.SetDevData(dataRecord(1)), 1);
    const RunResult again = tool({"import", dir_.file("devices.toml")});
    ASSERT_EQ(again.status, 0) << again.err;
    ASSERT_EQ(view.GetDevData(dataRecord(1)), 1);
    EXPECT_EQ(view.recordBuffer.status, 0);
    EXPECT_EQ(view.recordBuffer.data[0], 0x42);
    ASSERT_EQ(view.GetDevData(dataRecord(3)), 1);
    EXPECT_EQ(view.recordBuffer.status, 1);
}

TEST_F(TableTool, WriteRequestIsTakenOnceAndAcknowledged) {
    const RunResult placed =
        tool({"write-request", "3", "--start", "4", "--bytes", "12 34", "--mask", "05 FF"});
    ASSERT_EQ(placed.status, 0) << placed.err;

    CDevdataTable view(table_, "Dravensil", 4);
    ASSERT_EQ(view.GetDevData(kWriteSummaryRecord), 1);
    EXPECT_EQ(view.recordBuffer.data[0], 1);
    EXPECT_EQ(view.recordBuffer.data[3], 1);
    ASSERT_EQ(view.GetDevData(writeRequestRecord(3)), 1);
    EXPECT_EQ(view.recordBuffer.request, 1);
    EXPECT_EQ(view.recordBuffer.rangeStart, 4);
    EXPECT_EQ(view.recordBuffer.rangeEnd, 5);
    ASSERT_EQ(view.GetDevData(writeMaskRecord(3)), 1);
    EXPECT_EQ(view.recordBuffer.data[4], 0x05);
    ASSERT_EQ(view.GetDevData(dataRecord(3)), 1);
    EXPECT_EQ(view.recordBuffer.data[5], 0x34);

    ASSERT_EQ(view.GetDevData(writeRequestRecord(3)), 1);
    view.recordBuffer.status = 0;
    ASSERT_EQ(view.SetDevData(writeRequestRecord(3)), 1);

    const RunResult summary = tool({"show-record", "10000"});
    ASSERT_EQ(summary.status, 0) << summary.err;
    EXPECT_NE(summary.out.find("write request summary"), std::string::npos);
    EXPECT_NE(summary.out.find("0000  00 00 00 00"), std::string::npos) << summary.out;
    const RunResult request = tool({"show-record", "1003"});
    EXPECT_NE(request.out.find("rangeStart 4"), std::string::npos) << request.out;
    EXPECT_NE(request.out.find("request    0"), std::string::npos) << request.out;
}

TEST_F(TableTool, HoldMakesTheStoreGateAnswerZero) {
    CDevdataTable view(table_, "Dravensil");
    ASSERT_EQ(tool({"hold", "3", "on"}).status, 0);
    EXPECT_EQ(view.GetDevData(writeResultGoodRecord(3)), 0);
    EXPECT_EQ(view.GetDevData(writeResultGoodRecord(1)), 1);
    EXPECT_NE(tool({"list"}).out.find("held"), std::string::npos);
    ASSERT_EQ(tool({"hold", "3", "off"}).status, 0);
    EXPECT_EQ(view.GetDevData(writeResultGoodRecord(3)), 1);
}

TEST_F(TableTool, RecordEditsStayInsideTheRecord) {
    const RunResult edited = tool({"set-record", "7", "--at", "1028", "--bytes", "01 02"});
    ASSERT_EQ(edited.status, 0) << edited.err;
    CDevdataTable view(table_, "Dravensil");
    ASSERT_EQ(view.GetDevData(7), 1);
    EXPECT_EQ(view.recordBuffer.status, 1);
    EXPECT_EQ(view.recordBuffer.request, 2);

    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const Case refused[] = {
        {{"set-record", "65536", "--at", "0", "--bytes", "01"}, "outside 0..65535"},
        {{"set-record", "7", "--at", "1029", "--bytes", "01 02"}, "pass the end"},
        {{"set-record", "7", "--at", "0", "--bytes", "1G"}, "hex byte pairs"},
        {{"set-record", "7", "--at", "0"}, "usage"},
        {{"write-request", "2000", "--start", "0", "--bytes", "01"}, "outside 1..1999"},
        {{"write-request", "0", "--start", "0", "--bytes", "01"}, "outside 1..1999"},
        {{"hold", "0", "on"}, "outside 1..1999"},
        {{"write-request", "3", "--start", "1023", "--bytes", "01 02"}, "within data bytes"},
        {{"write-request", "3", "--start", "0", "--bytes", "01 02", "--mask", "FF"},
         "as many bytes"},
        {{"hold", "3", "maybe"}, "usage"},
        {{"show-record", "-1"}, "unknown option"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        const RunResult result = tool(c.args);
        EXPECT_NE(result.status, 0);
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    }
    ASSERT_EQ(view.GetDevData(kWriteSummaryRecord), 1);
    EXPECT_EQ(view.recordBuffer.data[0], 0) << "a refused write request leaves no trace";
}

TEST_F(TableTool, WriteRequestWaitsForTheHostsDatabaseMutex) {
    PosixMutexProvider provider;
    auto mutex = provider.createOrOpen(kDbMutexName);
    ASSERT_NE(mutex, nullptr);
    ASSERT_TRUE(WaitDbMutex(*mutex, false));

    itest::Process placing(
        itest::binPath("dravensil-table"),
        {"--table", table_, "write-request", "3", "--start", "0", "--bytes", "01"});
    EXPECT_EQ(placing.wait(300ms), std::nullopt) << "placed while the driver held the mutex";
    CDevdataTable view(table_, "Dravensil");
    ASSERT_EQ(view.GetDevData(writeRequestRecord(3)), 1);
    EXPECT_EQ(view.recordBuffer.request, 0);

    mutex->release();
    EXPECT_EQ(placing.wait(5s), 0) << placing.err();
    ASSERT_EQ(view.GetDevData(writeRequestRecord(3)), 1);
    EXPECT_EQ(view.recordBuffer.request, 1);
}

TEST(TableToolFile, RefusesWithoutATableOrOnAFileThatIsNotOne) {
    itest::TempDir dir;
    const std::string tool = itest::binPath("dravensil-table");
    RunResult result = itest::run(tool, {"list"},
                                  {"KESTROVA_DEVTABLE=", "ULMAR_REGISTRY=" + dir.file("none.ini")});
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find("no table found: KESTROVA_DEVTABLE is not set"), std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find(dir.file("none.ini")), std::string::npos) << result.err;

    // An empty --table (a script's unset variable) is refused, never taken for no --table: the
    // driver's own table, which the environment names, is not touched.
    const std::string own = dir.file("own.sqlite3");
    result = itest::run(tool, {"--table", "", "init"}, {"KESTROVA_DEVTABLE=" + own});
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find("--table needs a path"), std::string::npos) << result.err;
    EXPECT_FALSE(std::filesystem::exists(own)) << "init made the environment's table";

    const std::string garbage = dir.write("garbage.sqlite3", std::string(3000, 'x'));
    for (const char* command : {"list", "init"}) {
        result = itest::run(tool, {"--table", garbage, command});
        EXPECT_EQ(result.status, 1) << command;
        EXPECT_NE(result.err.find(garbage), std::string::npos) << result.err;
    }
    EXPECT_EQ(itest::readFile(garbage), std::string(3000, 'x'));

    const std::string missing = dir.file("missing.sqlite3");
    result = itest::run(tool, {"list"}, {"KESTROVA_DEVTABLE=" + missing});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("init"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("table used: " + missing + " (KESTROVA_DEVTABLE)"), std::string::npos)
        << result.err;
}

// Without --table the tool takes the table the driver takes: KESTROVA_DEVTABLE, else
// devtable.sqlite3 in the registry's ReportPath; --table names another one.
TEST(TableToolFile, FindsTheTableAsTheDriverDoes) {
    itest::TempDir dir;
    const std::string tool = itest::binPath("dravensil-table");
    const std::string report = dir.file("report") + "/";
    std::filesystem::create_directory(report);
    const std::string registry =
        dir.write("registry.ini",
                  "[HKEY_LOCAL_MACHINE\\Software\\ULMAR_USER\\Ulmar_System_Cfg\\Path_Define]\n"
                  "ReportPath=" +
                      report + "\n");
    const std::vector<std::string> byRegistry = {"KESTROVA_DEVTABLE=",
                                                 "ULMAR_REGISTRY=" + registry};
    RunResult result = itest::run(tool, {"init"}, byRegistry);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "created device table " + report + "devtable.sqlite3\n");

    const std::string named = dir.file("named.sqlite3");
    result =
        itest::run(tool, {"init"}, {"KESTROVA_DEVTABLE=" + named, "ULMAR_REGISTRY=" + registry});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "created device table " + named + "\n");

    const std::string other = dir.file("other.sqlite3");
    result = itest::run(tool, {"--table", other, "init"}, byRegistry);
    EXPECT_EQ(result.out, "created device table " + other + "\n");

    result = itest::run(tool, {"import", dir.file("none.toml")}, byRegistry);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("table used: " + report + "devtable.sqlite3 (ReportPath in " +
                              registry + ")"),
              std::string::npos)
        << result.err;
}

TEST_F(TableTool, WatchPrintsDataRecordsAsTheyChange) {
    itest::Process watch(itest::binPath("dravensil-table"),
                         {"--table", table_, "watch", "--interval", "20"});
    // Imported, never read: offline.
    ASSERT_TRUE(watch.waitForLine("device 3 (D4) status 1: (all zero)", 5s)) << watch.err();

    CDevdataTable view(table_, "Dravensil");
    view.recordBuffer.data[1] = 0x2A;
    ASSERT_EQ(view.SetDevData(dataRecord(3)), 1);
    EXPECT_TRUE(watch.waitForLine("device 3 (D4) status 0: 00 2A", 5s)) << watch.out();
    EXPECT_EQ(watch.stop(), 0);
}

TEST_F(TableTool, CopyMovesTheWholeTableAndNeverOverwrites) {
    ASSERT_EQ(
        tool({"write-request", "1", "--start", "2", "--bytes", "12 34", "--mask", "FF 0F"}).status,
        0);
    ASSERT_EQ(tool({"hold", "3", "on"}).status, 0);
    ASSERT_EQ(tool({"set-record", "65535", "--at", "1029", "--bytes", "7E"}).status, 0);
    const std::string copy = dir_.file("copy.sqlite3");
    RunResult result = itest::run(itest::binPath("dravensil-table"), {"copy", table_, copy});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("copied 2 devices"), std::string::npos) << result.out;

    std::string error;
    const auto source = DevTableEditor::open(table_, "Dravensil", error);
    const auto target = DevTableEditor::open(copy, "Dravensil", error);
    ASSERT_TRUE(source && target) << error;
    const TableContents copied = itest::WholeTable(*target);
    EXPECT_EQ(copied.holds.size(), 1u);
    EXPECT_TRUE(itest::SameContents(itest::WholeTable(*source), copied));

    // A table holding anything is never written into.
    ASSERT_EQ(tool({"hold", "1", "on"}).status, 0);
    result = itest::run(itest::binPath("dravensil-table"), {"copy", table_, copy});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find(copy + ": the table already holds 2 devices"), std::string::npos)
        << result.err;
    EXPECT_TRUE(itest::SameContents(itest::WholeTable(*target), copied));
}

TEST_F(TableTool, CopyFromWhatIsNoTableMakesNoDestination) {
    const std::string notTable = dir_.write("notes.txt", "not a device table\n");
    const std::string copy = dir_.file("copy.sqlite3");
    for (const std::string& from : {notTable, dir_.file("missing.sqlite3")}) {
        const RunResult result =
            itest::run(itest::binPath("dravensil-table"), {"copy", from, copy});
        EXPECT_EQ(result.status, 1) << from;
        EXPECT_NE(result.err.find(from), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("nothing copied"), std::string::npos) << result.err;
        EXPECT_FALSE(std::filesystem::exists(copy)) << from;
    }
}

TEST_F(TableTool, WatchWaitsForATableFileMovedAwayAndBack) {
    itest::Process watch(itest::binPath("dravensil-table"),
                         {"--table", table_, "watch", "--interval", "20"});
    ASSERT_TRUE(watch.waitForLine("device 3 (D4) status 1: (all zero)", 5s)) << watch.err();

    const std::string away = dir_.file("away.sqlite3");
    std::filesystem::rename(table_, away);
    for (int i = 0; i < 250 && watch.err().find("trying again") == std::string::npos; ++i)
        std::this_thread::sleep_for(20ms);
    EXPECT_NE(watch.err().find(table_ + ": the file was removed or replaced while in use"),
              std::string::npos)
        << watch.err();
    std::filesystem::rename(away, table_);

    CDevdataTable view(table_, "Dravensil");
    view.recordBuffer.data[1] = 0x2A;
    ASSERT_EQ(view.SetDevData(dataRecord(3)), 1);
    EXPECT_TRUE(watch.waitForLine("device 3 (D4) status 0: 00 2A", 5s)) << watch.out();
    EXPECT_EQ(watch.stop(), 0) << "the watch ended at the failed read";
    const std::string err = watch.err();
    EXPECT_EQ(err.find("trying again"), err.rfind("trying again")) << "reported once: " << err;
    EXPECT_NE(err.find(table_ + " answers again"), std::string::npos) << err;
}

TEST(TableToolServer, FailureNamesTheServerWithoutThePassword) {
    // Port 1 on loopback: nothing answers there.
    const RunResult result =
        itest::run(itest::binPath("dravensil-table"),
                   {"--table", "postgresql://plant:s3cretpw@127.0.0.1:1/devices", "list"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("table used: "), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("s3cretpw"), std::string::npos) << result.err;
}

}  // namespace
}  // namespace dravensil
