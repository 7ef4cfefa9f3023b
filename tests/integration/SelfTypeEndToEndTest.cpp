// Self-defined devices from their type files to the field and back, with every program real: the
// type-file tool writes the files, the table tool sets the table up and places write requests,
// the driver reads and writes entry by entry, and fieldsim's libmodbus slaves answer.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "DriverStack.h"
#include "devtable/RecordNumbers.h"

namespace dravensil::itest {
namespace {

// Replies of self-defined devices carry no radio prefix: the entries' reads take them from
// their first byte.
constexpr const char* kField = R"(
[[port]]
name = "COM3"

[[port.station]]
id = 1
reply_prefix = false
holding_registers = { count = 100, values = [0x1111, 0x2222, 0x3333, 0x4444] }

[[port.station]]
id = 2
reply_prefix = false
coils = { count = 100, values = [1, 0, 1, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0,
                                 1, 1, 0, 0, 0, 0, 0, 1] }
input_registers = { count = 100, values = [0, 0, 0, 0, 0, 0xABCD, 0x0102] }

[[port.station]]
id = 3
reply_prefix = false
holding_registers = { count = 100, values = [0x5555] }

[[port.station]]
id = 4
reply_prefix = false
holding_registers = { count = 100, values = [0x0A0B, 0x0C0D] }
)";

// Entry 0: four holding registers of station 1 (8 bytes at 0). Entry 1: eight coils of station 2,
// one byte each (8 bytes at 8). Entry 2: two input registers of station 2 from 5 (4 bytes at 16).
// Entry 3: two holding registers of station 4, written one by one (4 bytes at 20). Entry 4:
// eight coils of station 2 from 16, packed into one byte (at 24).
constexpr const char* kType = R"(
version = 101

[[entry]]
name = "registers"
station = 1
area = 2
format = 2
start = 0
count = 4

[[entry]]
name = "switches"
station = 2
area = 4
format = 1
start = 0
count = 8

[[entry]]
name = "measurements"
station = 2
area = 3
format = 2
start = 5
count = 2

[[entry]]
name = "setpoints"
station = 4
area = 6
format = 2
start = 0
count = 2

[[entry]]
name = "alarms"
station = 2
area = 0
format = 1
start = 16
count = 1
)";

// A type whose single entry reads station 3: dropped devices use it, so any request that
// station sees comes from a device that should have been dropped.
constexpr const char* kStation3Type = R"(
[[entry]]
station = 3
area = 2
format = 2
start = 0
count = 1
)";

class SelfTypeEndToEnd : public DriverStack {
protected:
    SelfTypeEndToEnd() : DriverStack(kField) {}

    void SetUp() override {
        std::filesystem::create_directories(sim.reportPath() + "MyFile");
        ASSERT_NO_FATAL_FAILURE(initTable());
    }

    using DriverStack::importDevices;

    // Kind-0x80 devices 1..count, retried quickly while offline. Byte units: a write
    // request's range stays as placed.
    void importDevices(int count) {
        std::string devices;
        for (int d = 1; d <= count; ++d) {
            devices += deviceToml({.number = d,
                                   .areaKind = "0x80",
                                   .unitSelector = 1,
                                   .replyTimeout = 200,
                                   .count = 10,
                                   .mode = 1,
                                   .options = "0x04"});
        }
        importDevices(devices);
    }

    // The type file of device d (number d + 1), written by the type-file tool.
    std::string typeFile(int d) const {
        char name[32];
        std::snprintf(name, sizeof name, "SelfType.%.3i", d + 1);
        return sim.reportPath() + "MyFile/" + name;
    }

    void writeType(int d, const std::string& description) {
        const RunResult written = run(
            binPath("dravensil-selftype"),
            {"write", dir.write("type" + std::to_string(d) + ".toml", description), typeFile(d)});
        ASSERT_EQ(written.status, 0) << written.err;
    }
};

TEST_F(SelfTypeEndToEnd, EntriesOnSeveralStationsFillTheirBlocks) {
    importDevices(1);
    writeType(1, kType);
    startHostAndDriver();

    const std::vector<std::uint8_t> expected = {
        0x11, 0x11, 0x22, 0x22, 0x33, 0x33, 0x44, 0x44,  // entry 0: registers of station 1
        1,    0,    1,    1,    0,    0,    0,    1,     // entry 1: coils of station 2
        0xAB, 0xCD, 0x01, 0x02,                          // entry 2: input registers 5, 6
        0x0A, 0x0B, 0x0C, 0x0D,                          // entry 3: registers of station 4
        0x83,                                            // entry 4: coils 16..23, packed
    };
    const RecordBuffer data = waitForRecord(
        dataRecord(1), [&](const RecordBuffer& r) { return bytes(r, 0, 25) == expected; });
    EXPECT_EQ(bytes(data, 0, 25), expected) << driver->err();
    EXPECT_EQ(data.status, 0);
    EXPECT_EQ(data.data[25], 0);  // nothing beyond the five blocks

    // A value changed at one station reaches its entry's block only.
    ASSERT_EQ(sim.ctl("set COM3:2 ir 6 0x7788"), "");
    const RecordBuffer changed =
        waitForRecord(dataRecord(1), [](const RecordBuffer& r) { return r.data[18] == 0x77; });
    EXPECT_EQ(bytes(changed, 16, 4), (std::vector<std::uint8_t>{0xAB, 0xCD, 0x77, 0x88}));
    EXPECT_EQ(bytes(changed, 0, 2), (std::vector<std::uint8_t>{0x11, 0x11}));
}

TEST_F(SelfTypeEndToEnd, WriteRequestReachesEveryStationTouched) {
    importDevices(1);
    writeType(1, kType);
    // Bytes 6..24: the last register of entry 0 (written as the whole block of four registers,
    // function 16), the eight coils of entry 1 (function 5 each), entry 2's input registers
    // (never written), the two registers of entry 3 (function 6 each) and the packed coils of
    // entry 4 (function 15).
    const RunResult placed = tool({"write-request", "1", "--start", "6", "--bytes",
                                   "00 07  00 01 01 00 01 00 00 01  FF FF FF FF  12 34 56 78  5A"});
    ASSERT_EQ(placed.status, 0) << placed.err;
    startHostAndDriver();

    EXPECT_EQ(waitForCtl("get COM3:2 co 16 8", "0 1 0 1 1 0 1 0\n"), "0 1 0 1 1 0 1 0\n")
        << driver->err();
    EXPECT_EQ(sim.ctl("get COM3:4 hr 0 2"), "4660 22136\n");
    EXPECT_EQ(sim.ctl("get COM3:1 hr 0 4"), "0 0 0 7\n");
    EXPECT_EQ(sim.ctl("get COM3:2 co 0 8"), "0 1 1 0 1 0 0 1\n");
    EXPECT_EQ(sim.ctl("get COM3:2 ir 5 2"), "43981 258\n");
    EXPECT_EQ(record(writeRequestRecord(1)).request, 0);  // acknowledged
}

// A silent station costs its entries, and with every entry on that one station the whole
// device, which goes offline; the line is closed and opened again on the way, and both devices
// come back once the station answers.
TEST_F(SelfTypeEndToEnd, SilentStationsFailTheirEntriesAndRecover) {
    importDevices(2);
    writeType(1, R"(
[[entry]]
station = 1
area = 2
format = 2
count = 1

[[entry]]
station = 3
area = 2
format = 2
count = 1
)");
    writeType(2, R"(
[[entry]]
station = 4
area = 2
format = 2
count = 1

[[entry]]
station = 4
area = 2
format = 2
start = 1
count = 1
)");
    ASSERT_EQ(sim.ctl("fault COM3:3 silent"), "");
    ASSERT_EQ(sim.ctl("fault COM3:4 silent"), "");
    startHostAndDriver();

    // Device 1 keeps its other station's entry and stays online.
    const RecordBuffer partial =
        waitForRecord(dataRecord(1), [](const RecordBuffer& r) { return r.data[0] == 0x11; });
    EXPECT_EQ(bytes(partial, 0, 4), (std::vector<std::uint8_t>{0x11, 0x11, 0, 0})) << driver->err();
    EXPECT_EQ(partial.status, 0);
    const RecordBuffer offline =
        waitForRecord(dataRecord(2), [](const RecordBuffer& r) { return r.status == 1; });
    EXPECT_EQ(offline.status, 1);

    ASSERT_EQ(sim.ctl("fault COM3:3 none"), "");
    ASSERT_EQ(sim.ctl("fault COM3:4 none"), "");
    EXPECT_EQ(
        bytes(waitForRecord(dataRecord(1), [](const RecordBuffer& r) { return r.data[2] == 0x55; }),
              0, 4),
        (std::vector<std::uint8_t>{0x11, 0x11, 0x55, 0x55}));
    const RecordBuffer back = waitForRecord(
        dataRecord(2), [](const RecordBuffer& r) { return r.status == 0 && r.data[3] == 0x0D; });
    EXPECT_EQ(bytes(back, 0, 4), (std::vector<std::uint8_t>{0x0A, 0x0B, 0x0C, 0x0D}));
    EXPECT_EQ(back.status, 0);
}

// Type files that cannot be used: each drops its own device, while a good device on the same
// port goes on being read and the driver keeps running.
TEST_F(SelfTypeEndToEnd, BrokenTypeFilesDropOnlyTheirDevice) {
    writeType(1, kType);
    writeType(2, kStation3Type);
    const std::string whole = readFile(typeFile(2));
    ASSERT_GT(whole.size(), 100u);

    const std::vector<std::string> broken = {
        "",                                 // empty
        whole.substr(0, 1),                 // half a version
        whole.substr(0, 6),                 // driver name cut short
        whole.substr(0, whole.size() / 2),  // entries stop halfway
        whole.substr(0, whole.size() - 1),  // last entry one byte short
        // A driver name announced as four gigabytes long.
        whole.substr(0, 2) + std::string("\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 7) + "Dravensil",
        std::string(whole).replace(3, 9, "dravensil"),  // the name in other letter case
        std::string(5000, '\xFF'),                      // noise
    };
    importDevices(static_cast<int>(broken.size()) + 2);
    for (std::size_t i = 0; i < broken.size(); ++i) {
        const int d = static_cast<int>(i) + 2;
        std::filesystem::remove(typeFile(d));
        dir.write("broken", broken[i]);
        std::filesystem::copy_file(dir.file("broken"), typeFile(d),
                                   std::filesystem::copy_options::overwrite_existing);
    }
    // The last device has no type file at all.
    startHostAndDriver();

    const RecordBuffer good = waitForRecord(dataRecord(1), [](const RecordBuffer& r) {
        return r.data[0] == 0x11 && r.data[16] == 0xAB;
    });
    EXPECT_EQ(good.data[0], 0x11) << driver->err();
    // Another full pass over the devices.
    ASSERT_EQ(sim.ctl("set COM3:1 hr 0 0x9999"), "");
    EXPECT_EQ(waitForRecord(dataRecord(1), [](const RecordBuffer& r) { return r.data[0] == 0x99; })
                  .data[0],
              0x99);

    EXPECT_FALSE(driver->wait(0ms)) << "the driver ended: " << driver->err();
    const std::string stats = sim.ctl("stats");
    EXPECT_NE(stats.find("COM3:3 requests=0 "), std::string::npos) << stats;
    for (std::size_t i = 0; i < broken.size() + 1; ++i) {
        EXPECT_EQ(record(dataRecord(static_cast<std::uint16_t>(i + 2))).data[0], 0)
            << "device " << i + 2;
    }
}

}  // namespace
}  // namespace dravensil::itest
