/*
 * Tests the SQLite device table from both sides. The driver side is CDevdataTable and the port
 * views from SqliteTableFactory, which poll with GetDevData and SetDevData; the host side is
 * DevTableEditor, which lists devices and places write requests. Each test starts from a fresh
 * table file in a temporary directory. Several tests damage that file, swap it, or write to it
 * from a forked process, and read stderr to check that a run of failed stores is reported once and
 * that the first good store after it is reported once more. Others check the store gate, read
 * through writeResultGoodRecord, which closes once the host places a write; they also check the
 * request, mask and summary records and that a file which is not a device table is refused and
 * left unchanged.
 */
#include "devtable/CDevdataTable.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "TempDir.h"
#include "devtable/DevTableEditor.h"
#include "devtable/DevTableSchema.h"
#include "devtable/RecordNumbers.h"
#include "devtable/SqliteDb.h"
#include "devtable/SqliteTableFactory.h"
#include "fakes/TestDevice.h"

namespace dravensil {
namespace {

// Reads the whole file as bytes; a missing file gives an empty string, because the stream fails
// and the two iterators are equal from the start.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The temporary stream truncates the file first, so the bytes replace all of its content.
void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

class CDevdataTableTest : public testing::Test {
protected:
    // Every test starts from a newly created table; AlreadyTable or Failed stops the test here.
    void SetUp() override {
        std::string error;
        ASSERT_EQ(createDevTableFile(path_, error), CreateResult::Created) << error;
    }

    // dir_ must be declared before path_, because members are built in declaration order and path_
    // takes its name from dir_.
    TempDir dir_;
    std::string path_ = dir_.file("devtable.sqlite3");
};

TEST_F(CDevdataTableTest, MissingFileIsAnErrorAndIsNotCreated) {
    const std::string missing = dir_.file("absent.sqlite3");
    // Opening must neither succeed nor create the file; the error names the path, and the device
    // range is left empty, with last below first.
    CDevdataTable table(missing, "Dravensil");
    EXPECT_FALSE(table.isOpen());
    EXPECT_NE(table.error().find(missing), std::string::npos) << table.error();
    EXPECT_LT(table.lastDevice, table.firstDevice);
    EXPECT_EQ(table.GetDevData(0), 0);
    EXPECT_EQ(table.SetDevData(0), 0);
    std::ifstream probe(missing);
    EXPECT_FALSE(probe.good());
}

TEST_F(CDevdataTableTest, StoresIntoAFileRemovedReplacedOrOverwrittenFailAndAreReportedOnce) {
    struct Case {
        const char* fault;
        void (*damage)(const std::string& path);
        bool anotherTable;  // the path holds a device table again: the next store goes there
    };
    // Each case damages the file after one good store; only in the replaced case is a device table
    // back at the path.
    const Case cases[] = {
        {"removed", [](const std::string& path) { std::remove(path.c_str()); }, false},
        {"replaced by another table",
         [](const std::string& path) {
             const std::string other = path + ".new";
             std::string error;
             ASSERT_EQ(createDevTableFile(other, error), CreateResult::Created) << error;
             // The old table's -wal and -shm files go with it, so the new file is not opened
             // together with the previous database's log.
             std::remove((path + "-wal").c_str());
             std::remove((path + "-shm").c_str());
             ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0);
         },
         true},
        {"overwritten", [](const std::string& path) { writeFile(path, "garbage\n"); }, false},
        {"emptied", [](const std::string& path) { writeFile(path, ""); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        TempDir dir;
        const std::string path = dir.file("devtable.sqlite3");
        std::string error;
        ASSERT_EQ(createDevTableFile(path, error), CreateResult::Created) << error;
        CDevdataTable view(path, "Dravensil");
        // One good store comes first, so that the failure after it starts a streak.
        ASSERT_EQ(view.SetDevData(dataRecord(5)), 1);
        c.damage(path);
        testing::internal::CaptureStderr();
        EXPECT_EQ(view.SetDevData(dataRecord(5)), 0);
        // A distinct byte for record 6, so that the reader below can tell this store from the
        // earlier ones.
        view.recordBuffer.data[0] = 0x66;
        // Record 6 is stored only where a table is back at the path; otherwise it fails without a
        // second report.
        EXPECT_EQ(view.SetDevData(dataRecord(6)), c.anotherTable ? 1 : 0);
        const std::string reported = testing::internal::GetCapturedStderr();
        // The report begins with the driver prefix, the path and the record being stored.
        EXPECT_EQ(reported.rfind("dravensil: device table " + path + ": storing record", 0), 0u)
            << reported;
        if (c.anotherTable) {
            // Two lines: the failure, then the recovery once record 6 lands in the new table.
            EXPECT_EQ(std::count(reported.begin(), reported.end(), '\n'), 2) << reported;
            EXPECT_NE(reported.find(path + ": stores succeed again\n"), std::string::npos)
                << reported;
            CDevdataTable reader(path, "Dravensil");
            ASSERT_EQ(reader.GetDevData(dataRecord(6)), 1);
            EXPECT_EQ(reader.recordBuffer.data[0], 0x66);
        } else {
            // The failure of record 6 is kept in error(), even though stderr got only the first
            // line.
            EXPECT_NE(view.error().find("record " + std::to_string(dataRecord(6))),
                      std::string::npos)
                << view.error();
            EXPECT_EQ(std::count(reported.begin(), reported.end(), '\n'), 1) << reported;
        }
    }
}

// Each port thread's view of one driver shares the process's connection: a file replaced under
// it is reported by every view, once, and every view stores into the file again once a table is
// back at the path.
TEST_F(CDevdataTableTest, AFileReplacedWhileInUseIsReportedByEveryPortAndUsedAgainWhenRepaired) {
    constexpr std::uint16_t kPorts = 3;
    std::vector<DeviceEntry> devices;
    // Device number n is given COMn, so the view opened for port n handles device n.
    for (std::uint16_t port = 1; port <= kPorts; ++port)
        devices.push_back({port, TestDevice("\\\\.\\COM" + std::to_string(port))});
    const auto putDevices = [&devices](const std::string& path) {
        std::string error;
        auto editor = DevTableEditor::open(path, "Dravensil", error);
        ASSERT_NE(editor, nullptr) << error;
        ASSERT_TRUE(editor->replaceDevices(devices)) << editor->error();
    };
    putDevices(path_);
    // As an operator swaps a table file: the file and its log together.
    const auto replaceWith = [this](const std::string& other) {
        std::remove((path_ + "-wal").c_str());
        std::remove((path_ + "-shm").c_str());
        ASSERT_EQ(std::rename(other.c_str(), path_.c_str()), 0);
    };

    SqliteTableFactory factory(path_);
    std::vector<std::unique_ptr<DevTable>> views;
    for (std::uint16_t port = 1; port <= kPorts; ++port) {
        views.push_back(factory.openPortView("Dravensil", port));
        ASSERT_NE(views.back(), nullptr) << factory.lastError();
    }
    // Each view reads its device's store gate before storing, as a poll does, and then stores one
    // byte into the data record.
    const auto storeAll = [&views](std::uint8_t value) {
        std::vector<int> answers;
        for (std::uint16_t d = 1; d <= kPorts; ++d) {
            DevTable& view = *views[d - 1];
            view.GetDevData(writeResultGoodRecord(d));
            view.recordBuffer.data[0] = value;
            view.recordBuffer.status = 0;
            answers.push_back(view.SetDevData(dataRecord(d)));
        }
        return answers;
    };
    const std::vector<int> allStored(kPorts, 1);
    const std::vector<int> noneStored(kPorts, 0);
    ASSERT_EQ(storeAll(0x11), allStored);

    const std::string garbage = dir_.file("garbage.sqlite3");
    // 8 KiB of one repeated byte: a file of plausible size that is not a database.
    writeFile(garbage, std::string(8192, '\x5A'));
    replaceWith(garbage);
    testing::internal::CaptureStderr();
    // Two rounds of stores all fail, yet each view writes only one line: six failures, three
    // reports.
    EXPECT_EQ(storeAll(0x22), noneStored);
    EXPECT_EQ(storeAll(0x33), noneStored);
    std::string reported = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(reported.begin(), reported.end(), '\n'), kPorts) << reported;
    EXPECT_EQ(reported.rfind("dravensil: device table " + path_ + ": storing record", 0), 0u)
        << reported;

    const std::string repaired = dir_.file("repaired.sqlite3");
    std::string error;
    ASSERT_EQ(createDevTableFile(repaired, error), CreateResult::Created) << error;
    // The repaired table gets the same devices before it is swapped in, so that every view finds
    // its device again.
    putDevices(repaired);
    replaceWith(repaired);
    testing::internal::CaptureStderr();
    // Each view stores again and reports its own recovery, once.
    EXPECT_EQ(storeAll(0x44), allStored);
    reported = testing::internal::GetCapturedStderr();
    std::size_t recoveries = 0;
    // Counts every occurrence, stepping one past each match so that the next search moves on.
    for (std::size_t at = 0;
         (at = reported.find("stores succeed again\n", at)) != std::string::npos; ++at)
        ++recoveries;
    EXPECT_EQ(recoveries, kPorts) << reported;

    // A new connection sees the last round's byte for every device.
    CDevdataTable reader(path_, "Dravensil");
    for (std::uint16_t d = 1; d <= kPorts; ++d) {
        ASSERT_EQ(reader.GetDevData(dataRecord(d)), 1);
        EXPECT_EQ(reader.recordBuffer.data[0], 0x44) << "device " << d;
    }
}

// The store gate's answer is kept between polls while nothing changes; a write the host places
// through another process, or another connection, between the gate and the store still closes
// it for the store: the values the host placed stay and the request keeps waiting.
TEST_F(CDevdataTableTest, AHostWriteBetweenTheStoreGateAndTheStoreIsKept) {
    {
        std::string error;
        auto editor = DevTableEditor::open(path_, "Dravensil", error);
        ASSERT_NE(editor, nullptr) << error;
        // Device 3, on COM2 and with mode 1, is polled below through the view for port 2.
        DevDataStruct writer = TestDevice("\\\\.\\COM2");
        writer.mode = 1;
        ASSERT_TRUE(editor->replaceDevices({{3, writer}})) << editor->error();
    }
    // Each call opens its own editor, so the request arrives through a connection other than the
    // view's.
    const auto placeRequest = [this] {
        std::string error;
        auto editor = DevTableEditor::open(path_, "Dravensil", error);
        const std::uint8_t values[] = {0x01, 0xF4};
        return editor && editor->placeWriteRequest(3, 2, values, {});
    };
    struct Case {
        const char* host;
        bool otherProcess;
    };
    for (const Case& c : {Case{"another process", true}, Case{"another connection", false}}) {
        SCOPED_TRACE(c.host);
        SqliteTableFactory factory(path_);
        auto view = factory.openPortView("Dravensil", 2);
        ASSERT_NE(view, nullptr) << factory.lastError();
        // Two polls with nothing changing: each time the gate reads open and the store is
        // accepted.
        for (int poll = 0; poll < 2; ++poll) {
            ASSERT_EQ(view->GetDevData(writeResultGoodRecord(3)), 1);
            std::memset(view->recordBuffer.data, 0xAA, kDataAreaSize);
            view->recordBuffer.status = 0;
            ASSERT_EQ(view->SetDevData(dataRecord(3)), 1);
        }
        // The gate is read open once more; the host's write lands after this read and before the
        // store.
        ASSERT_EQ(view->GetDevData(writeResultGoodRecord(3)), 1);
        if (c.otherProcess) {
            // In the child, _exit ends the process without running destructors or the test
            // framework's exit handlers; the exit status tells whether the request was placed.
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0)
                _exit(placeRequest() ? 0 : 1);
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFEXITED(status));
            ASSERT_EQ(WEXITSTATUS(status), 0);
        } else {
            ASSERT_TRUE(placeRequest());
        }
        // The store of 0xBB still reports success, but it must not overwrite what the host placed.
        std::memset(view->recordBuffer.data, 0xBB, kDataAreaSize);
        view->recordBuffer.status = 0;
        ASSERT_EQ(view->SetDevData(dataRecord(3)), 1);

        CDevdataTable host(path_, "Dravensil");
        ASSERT_EQ(host.GetDevData(dataRecord(3)), 1);
        // Bytes 2 and 3 hold the host's 0x01 0xF4, not 0xBB, and the request flag below is still
        // set.
        EXPECT_EQ(host.recordBuffer.data[2], 0x01);
        EXPECT_EQ(host.recordBuffer.data[3], 0xF4);
        ASSERT_EQ(host.GetDevData(writeRequestRecord(3)), 1);
        EXPECT_EQ(host.recordBuffer.request, 1);
        // From now on the gate answers closed.
        EXPECT_EQ(view->GetDevData(writeResultGoodRecord(3)), 0);

        // The driver takes the request; the next test case starts without one.
        ASSERT_EQ(view->GetDevData(writeRequestRecord(3)), 1);
        // Storing the request record back with status 0 takes the request, after which the gate
        // reads open again.
        view->recordBuffer.status = 0;
        ASSERT_EQ(view->SetDevData(writeRequestRecord(3)), 1);
        EXPECT_EQ(view->GetDevData(writeResultGoodRecord(3)), 1);
    }
}

TEST_F(CDevdataTableTest, AStoreFailureStreakEndsWithTheFirstGoodStore) {
    CDevdataTable view(path_, "Dravensil");
    ASSERT_EQ(view.SetDevData(dataRecord(5)), 1);
    const std::string intact = readFile(path_);
    std::string scribbled = intact;
    // Overwrites the 16-byte SQLite header, so the file stops being a readable database.
    scribbled.replace(0, 16, 16, '\xAB');
    writeFile(path_, scribbled);
    testing::internal::CaptureStderr();
    EXPECT_EQ(view.SetDevData(dataRecord(5)), 0);
    // With the header restored, the next store succeeds and reports recovery; the store after it
    // writes nothing to stderr.
    writeFile(path_, intact);
    EXPECT_EQ(view.SetDevData(dataRecord(5)), 1);
    EXPECT_EQ(view.SetDevData(dataRecord(5)), 1);
    // Scribbling again starts a new streak, which is reported afresh.
    writeFile(path_, scribbled);
    EXPECT_EQ(view.SetDevData(dataRecord(5)), 0);
    const std::string reported = testing::internal::GetCapturedStderr();
    // Three lines: failure, recovery, failure.
    EXPECT_EQ(std::count(reported.begin(), reported.end(), '\n'), 3) << reported;
    const std::size_t recovered = reported.find(path_ + ": stores succeed again\n");
    ASSERT_NE(recovered, std::string::npos) << reported;
    // The second failure report must follow the recovery line.
    EXPECT_NE(reported.find("storing record 5", recovered), std::string::npos) << reported;
    // The file is left intact when the test ends.
    writeFile(path_, intact);
}

TEST_F(CDevdataTableTest, FileThatIsNotATableIsRefusedAndLeftUnchanged) {
    const std::string foreign = dir_.file("foreign.sqlite3");
    {
        std::string error;
        // A valid SQLite database with an unrelated table, so that a foreign database is tested as
        // well as garbage.
        auto db = SqliteDb::open(foreign, true, error);
        ASSERT_NE(db, nullptr) << error;
        ASSERT_TRUE(db->exec("CREATE TABLE t (x); INSERT INTO t VALUES (1);", error)) << error;
    }
    struct Case {
        const char* name;
        std::string path;
    };
    const std::string garbage = dir_.file("garbage.sqlite3");
    writeFile(garbage, std::string(4096, '\x5A') + "not a database at all");
    const std::string empty = dir_.file("empty.sqlite3");
    writeFile(empty, "");

    for (const Case& c :
         {Case{"garbage", garbage}, Case{"other database", foreign}, Case{"empty file", empty}}) {
        SCOPED_TRACE(c.name);
        // The bytes before opening, compared at the end to show that nothing was written.
        const std::string before = readFile(c.path);
        {
            // Port 3 is in range, so the refusal comes from the file's content alone.
            CDevdataTable table(c.path, "Dravensil", 3);
            EXPECT_FALSE(table.isOpen());
            EXPECT_NE(table.error().find("not a device table"), std::string::npos) << table.error();
            DevDataStruct record;
            // On the refused table both the device record and the store gate answer 0.
            EXPECT_EQ(table.GetDevStruct(0, &record), 0);
            EXPECT_EQ(table.GetDevData(writeResultGoodRecord(0)), 0);
        }
        SqliteTableFactory factory(c.path);
        // A driver view on the same file is refused too, and the factory's error names the path.
        EXPECT_EQ(factory.openDriverView("Dravensil"), nullptr);
        EXPECT_NE(factory.lastError().find(c.path), std::string::npos) << factory.lastError();
        EXPECT_EQ(readFile(c.path), before);
    }
}

TEST_F(CDevdataTableTest, InitRefusesToTouchAFileThatIsNotATable) {
    const std::string garbage = dir_.file("garbage.bin");
    const std::string bytes = std::string(2048, '\x01') + "junk";
    writeFile(garbage, bytes);
    std::string error;
    // Initialising refuses a file that is not a table, names it in the error and leaves its bytes
    // as they were.
    EXPECT_EQ(createDevTableFile(garbage, error), CreateResult::Failed);
    EXPECT_NE(error.find(garbage), std::string::npos) << error;
    EXPECT_EQ(readFile(garbage), bytes);

    // A file that already is a device table is reported as one and not created again.
    EXPECT_EQ(createDevTableFile(path_, error), CreateResult::AlreadyTable);
}

TEST_F(CDevdataTableTest, PortNumberOutsideTheRangeGivesNoView) {
    // 0 and 257 lie just outside the accepted port range, and each gives no view.
    for (std::uint16_t port : {std::uint16_t{0}, std::uint16_t{257}}) {
        CDevdataTable table(path_, "Dravensil", port);
        EXPECT_FALSE(table.isOpen()) << port;
        EXPECT_NE(table.error().find("1..256"), std::string::npos) << table.error();
    }
}

TEST_F(CDevdataTableTest, TwoProcessesSeeEachOthersStores) {
    CDevdataTable parent(path_, "Dravensil");
    ASSERT_TRUE(parent.isOpen()) << parent.error();
    // The parent stores before forking, so the child must see that byte through its own
    // connection.
    parent.recordBuffer.data[0] = 0x21;
    ASSERT_EQ(parent.SetDevData(dataRecord(1)), 1);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child opens its own connection and never touches the parent's.
        CDevdataTable own(path_, "Dravensil");
        int code = 0;
        // Exit codes tell which step failed: 1 for opening or reading record 1, 2 for storing
        // record 2.
        if (!own.isOpen() || own.GetDevData(dataRecord(1)) != 1 || own.recordBuffer.data[0] != 0x21)
            code = 1;
        own.recordBuffer.data[0] = 0x42;
        if (own.SetDevData(dataRecord(2)) != 1)
            code = 2;
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    // The parent's connection, opened before the fork, sees the child's store.
    ASSERT_EQ(parent.GetDevData(dataRecord(2)), 1);
    EXPECT_EQ(parent.recordBuffer.data[0], 0x42);
}

TEST_F(CDevdataTableTest, StoresMadeAfterAReadAreSeenByAnOpenView) {
    std::string error;
    auto editor = DevTableEditor::open(path_, "Dravensil", error);
    ASSERT_NE(editor, nullptr) << error;
    DevDataStruct record{};
    ASSERT_TRUE(editor->replaceDevices({{0, record}, {3, record}}));
    CDevdataTable view(path_, "Dravensil");
    DevDataStruct read{};
    // The view reads several records first; an answer kept from these reads would show up below as
    // a stale request flag.
    ASSERT_EQ(view.GetDevStruct(0, &read), 1);
    ASSERT_EQ(view.GetDevData(writeRequestRecord(3)), 1);
    ASSERT_EQ(view.GetDevData(20003), 1);
    EXPECT_EQ(view.recordBuffer.request, 0);

    const std::uint8_t values[] = {0x12};
    ASSERT_TRUE(editor->placeWriteRequest(3, 0, values, {})) << editor->error();
    ASSERT_EQ(view.GetDevData(writeRequestRecord(3)), 1);
    // The view sees the request placed after its earlier reads.
    EXPECT_EQ(view.recordBuffer.request, 1);
}

TEST_F(CDevdataTableTest, DeviceRangeIsTakenAtOpening) {
    std::string error;
    auto editor = DevTableEditor::open(path_, "Dravensil", error);
    ASSERT_NE(editor, nullptr) << error;
    DevDataStruct record{};
    // Devices are given out of order; the range runs from the lowest to the highest number, 5 to
    // 1200, not from the first to the last given.
    ASSERT_TRUE(editor->replaceDevices({{5, record}, {1200, record}, {17, record}}));
    CDevdataTable table(path_, "Dravensil");
    EXPECT_EQ(table.firstDevice, 5);
    EXPECT_EQ(table.lastDevice, 1200);
}

TEST_F(CDevdataTableTest, FailedDeviceReplacementKeepsTheOldDevices) {
    std::string error;
    auto editor = DevTableEditor::open(path_, "Dravensil", error);
    ASSERT_NE(editor, nullptr) << error;
    DevDataStruct record{};
    record.station = 9;
    ASSERT_TRUE(editor->replaceDevices({{1, record}}));
    record.station = 10;
    // Giving device 2 twice makes the whole replacement fail. The list still holds only device 1
    // with station 9, so neither the removal nor any insert remained.
    EXPECT_FALSE(editor->replaceDevices({{2, record}, {2, record}}));
    std::vector<DeviceEntry> devices;
    ASSERT_TRUE(editor->listDevices(devices));
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].number, 1);
    EXPECT_EQ(devices[0].record.station, 9);
}

TEST_F(CDevdataTableTest, PlacedWriteRequestIsWhatTheDriverLoads) {
    std::string error;
    auto editor = DevTableEditor::open(path_, "Dravensil", error);
    ASSERT_NE(editor, nullptr) << error;
    const std::uint8_t values[] = {0x12, 0x34};
    const std::uint8_t mask[] = {0x05, 0xFF};
    ASSERT_TRUE(editor->placeWriteRequest(3, 4, values, mask)) << editor->error();

    CDevdataTable table(path_, "Dravensil");
    ASSERT_EQ(table.GetDevData(dataRecord(3)), 1);
    EXPECT_EQ(table.recordBuffer.data[4], 0x12);
    EXPECT_EQ(table.recordBuffer.data[5], 0x34);
    ASSERT_EQ(table.GetDevData(writeRequestRecord(3)), 1);
    // The request record holds the range as first and last offset, 4 and 5 for two values, and
    // raises the request flag.
    EXPECT_EQ(table.recordBuffer.rangeStart, 4);
    EXPECT_EQ(table.recordBuffer.rangeEnd, 5);
    EXPECT_EQ(table.recordBuffer.request, 1);
    ASSERT_EQ(table.GetDevData(writeMaskRecord(3)), 1);
    // The mask record keeps each mask byte at the same offset as its value.
    EXPECT_EQ(table.recordBuffer.data[4], 0x05);
    EXPECT_EQ(table.recordBuffer.data[5], 0xFF);
    ASSERT_EQ(table.GetDevData(kWriteSummaryRecord), 1);
    EXPECT_EQ(table.recordBuffer.data[0], 1);
    EXPECT_EQ(table.recordBuffer.data[3], 1);
}

TEST_F(CDevdataTableTest, WriteRequestPastTheDataAreaChangesNothing) {
    std::string error;
    auto editor = DevTableEditor::open(path_, "Dravensil", error);
    ASSERT_NE(editor, nullptr) << error;
    const std::uint8_t values[] = {1, 2};
    // Each of the three requests is refused: two values from offset 1023 reach past the data area,
    // device 2000 is refused, and the mask is shorter than the values. None of them leaves a
    // trace.
    EXPECT_FALSE(editor->placeWriteRequest(3, 1023, values, {}));
    EXPECT_FALSE(editor->placeWriteRequest(2000, 0, values, {}));
    const std::uint8_t shortMask[] = {1};
    EXPECT_FALSE(editor->placeWriteRequest(3, 0, values, shortMask));
    CDevdataTable table(path_, "Dravensil");
    // The summary record and the request flag show that nothing was placed.
    ASSERT_EQ(table.GetDevData(kWriteSummaryRecord), 1);
    EXPECT_EQ(table.recordBuffer.data[0], 0);
    ASSERT_EQ(table.GetDevData(writeRequestRecord(3)), 1);
    EXPECT_EQ(table.recordBuffer.request, 0);
}

TEST_F(CDevdataTableTest, AStoreOfUnchangedBytesWritesNothing) {
    CDevdataTable view(path_, "Dravensil");
    ASSERT_TRUE(view.isOpen()) << view.error();
    view.recordBuffer.data[0] = 0x21;
    ASSERT_EQ(view.SetDevData(dataRecord(1)), 1);
    // Growth of the -wal file shows whether a store wrote anything.
    const auto walSize = [this] { return std::filesystem::file_size(path_ + "-wal"); };
    const auto before = walSize();

    // The same bytes again: nothing reaches the file, for the data record (in a transaction with
    // the record roles) and for a record stored on its own.
    ASSERT_EQ(view.SetDevData(dataRecord(1)), 1);
    EXPECT_EQ(walSize(), before);
    // The first store of 10001 may write; only the repeat must not, so the size is taken between
    // the two.
    ASSERT_EQ(view.SetDevData(10001), 1);
    const auto afterOther = walSize();
    ASSERT_EQ(view.SetDevData(10001), 1);
    EXPECT_EQ(walSize(), afterOther);

    // A changed byte is stored, as one page.
    view.recordBuffer.data[0] = 0x22;
    ASSERT_EQ(view.SetDevData(dataRecord(1)), 1);
    // One WAL frame: a 24-byte frame header plus one 8192-byte page.
    EXPECT_EQ(walSize(), afterOther + 24 + 8192);
    ASSERT_EQ(view.GetDevData(dataRecord(1)), 1);
    EXPECT_EQ(view.recordBuffer.data[0], 0x22);
}

TEST_F(CDevdataTableTest, ARequestPlacedAfterAnOpenStoreGateIsNeverOverwritten) {
    // The driver reads the store gate, then the host places a write before the store: the
    // store takes the status byte only, and the gate answers closed from then on.
    std::string error;
    auto host = DevTableEditor::open(path_, "Dravensil", error);
    ASSERT_NE(host, nullptr) << error;
    DevDataStruct record{};
    record.mode = 1;
    ASSERT_TRUE(host->replaceDevices({{3, record}}));
    CDevdataTable view(path_, "Dravensil");
    // Read twice, so that the second answer may come from the kept gate.
    ASSERT_EQ(view.GetDevData(writeResultGoodRecord(3)), 1);
    ASSERT_EQ(view.GetDevData(writeResultGoodRecord(3)), 1);

    const std::uint8_t values[] = {0x01, 0xF4};
    // The host places its write after the gate was read open.
    ASSERT_TRUE(host->placeWriteRequest(3, 2, values, {})) << host->error();
    std::memset(view.recordBuffer.data, 0x77, kDataAreaSize);
    view.recordBuffer.status = 0;
    // The store reports success but keeps the host's values, which bytes 2 and 3 show below
    // instead of 0x77.
    ASSERT_EQ(view.SetDevData(dataRecord(3)), 1);
    EXPECT_EQ(view.GetDevData(writeResultGoodRecord(3)), 0);
    ASSERT_EQ(view.GetDevData(dataRecord(3)), 1);
    EXPECT_EQ(view.recordBuffer.data[2], 0x01);
    EXPECT_EQ(view.recordBuffer.data[3], 0xF4);
}

TEST_F(CDevdataTableTest, LineStatsTableIsMadeAtTheFirstStoreAndTheSchemaStaysAsItWas) {
    std::string error;
    auto editor = DevTableEditor::open(path_, "Dravensil", error);
    ASSERT_NE(editor, nullptr) << error;
    std::vector<LineStatsRow> rows;
    // Before any store, the line-stats rows read as empty.
    ASSERT_TRUE(editor->lineStats(rows)) << editor->error();
    EXPECT_TRUE(rows.empty());

    LineStatsRow row;
    row.device = 4;
    row.port = 3;
    row.requests = 12;
    // Two views, on ports 3 and 4, each store one row; the first of these stores makes the table.
    CDevdataTable first(path_, "Dravensil", 3);
    CDevdataTable second(path_, "Dravensil", 4);
    ASSERT_EQ(first.SetLineStats(std::vector<LineStatsRow>{row}), 1) << first.error();
    row.device = 5;
    ASSERT_EQ(second.SetLineStats(std::vector<LineStatsRow>{row}), 1) << second.error();

    ASSERT_TRUE(editor->lineStats(rows)) << editor->error();
    // Both rows are kept, one for each device.
    EXPECT_EQ(rows.size(), 2u);
    auto db = openDevTableFile(path_, error);
    ASSERT_NE(db, nullptr) << error;
    std::int64_t version = 0;
    // Making the table leaves user_version unchanged at 1.
    ASSERT_TRUE(db->pragmaInt("user_version", version, error)) << error;
    EXPECT_EQ(version, 1);
}

}  // namespace
}  // namespace dravensil
