// Devices configured through the add-on entries of system.ini, with every program real: the
// table tool sets the table up, the driver runs the extended dialogues, fieldsim's device models
// (and libmodbus for the standard functions) answer, and the host stand-in's event window prints
// the events it receives.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "DriverStack.h"
#include "Harness.h"
#include "devtable/RecordNumbers.h"
#include "platform/TextCodec.h"

namespace dravensil::itest {
namespace {

// Station 1 reads register lists, 2 and 3 speak raw frames, 4 to 6 are keyword devices answered
// by libmodbus, 7 and 8 queue events, 9 reads register lists with the CRC high byte first. Replies
// of the extended dialogues carry no radio prefix.
constexpr const char* kField = R"(
[[port]]
name = "COM3"

[[port.station]]
id = 1
model = "address_list"
holding_registers = { count = 200 }

[[port.station]]
id = 2
model = "raw_echo"
require_crc = true

[[port.station]]
id = 3
model = "raw_echo"
reply = "A5 5A 01 02 03 04"

[[port.station]]
id = 4
reply_prefix = false
input_registers = { count = 100 }

[[port.station]]
id = 5
reply_prefix = false

[[port.station]]
id = 6
reply_prefix = false

[[port.station]]
id = 7
model = "event_queue"
[[port.station.events]]
record = 17
number = 12
alarm = 3
year = 2021
month = 3
day = 5
hour = 14
minute = 7
second = 9
value = 250

[[port.station]]
id = 8
model = "event_queue"

[[port.station]]
id = 9
model = "address_list"
crc_order = "swapped"
holding_registers = { count = 10, values = [0x0909, 0x1919] }
)";

// A device of the given kind on COM3.
std::string device(int number, int station, const char* areaKind, int count) {
    return deviceToml({.number = number,
                       .station = station,
                       .areaKind = areaKind,
                       .replyTimeout = 200,
                       .count = count,
                       .mode = 1});
}

class ExtendedDevices : public DriverStack {
protected:
    ExtendedDevices() : DriverStack(kField) {}

    // Sets the table up with the devices and system.ini with the add-on entries, then starts
    // the host stand-in (with its event window) and the driver.
    void start(const std::string& devices, const std::string& addons) {
        ASSERT_NO_FATAL_FAILURE(setUpTable(devices));
        dir.write("report/system.ini", "[DevnoAddonInfo]\r\n" + addons);
        ASSERT_NO_FATAL_FAILURE(startHostAndDriver({"--event-window"}));
    }

    // Reads device d's data record until it holds expected from byte from on.
    RecordBuffer waitForData(std::uint16_t d, const std::vector<std::uint8_t>& expected,
                             std::size_t from = 0, std::chrono::milliseconds timeout = 10s) {
        return waitForRecord(
            dataRecord(d),
            [&](const RecordBuffer& r) {
                return std::equal(expected.begin(), expected.end(), r.data + from);
            },
            timeout);
    }
};

TEST_F(ExtendedDevices, EveryAddonKindDeliversItsValues) {
    ASSERT_EQ(sim.ctl("set COM3:1 hr 5 0x0105"), "");
    ASSERT_EQ(sim.ctl("set COM3:1 hr 20 0x2020 0x2121 0x2222"), "");
    ASSERT_EQ(sim.ctl("set COM3:1 hr 150 0x1500"), "");
    ASSERT_EQ(sim.ctl("set COM3:4 ir 10 0x1010 0x1111 0x1212 0x1313"), "");
    ASSERT_EQ(sim.ctl("set COM3:5 hr 0x72 0x0102"), "");
    ASSERT_EQ(sim.ctl("set COM3:5 hr 0xAD 0xBEEF"), "");
    start(device(1, 1, "0x80000", 0) + device(2, 2, "0x100000", 6) + device(3, 3, "0x200000", 6) +
              device(4, 4, "0x400000", 0) + device(5, 5, "0x400000", 0) +
              device(6, 6, "0x400000", 0) + device(7, 2009, "0x80000", 0),
          "D0002=5;20-22;150;7\r\n"
          "D0003= 02 41 42 43 44 45 \r\n"
          "D0004=\"03 aa bb cc\"\r\n"
          "D0005=mb_readrtable_jinting(10,13,3)\r\n"
          "D0006=MB_M9REGISTER_GAOXINDONGFANG(7)\r\n"
          "D0007=  MB_MTNSX_SETCLOCK()\r\n"
          "D0008=1;0;\r\n");

    // Address list: registers 5, 20, 21, 22 and 150 in list order (7 has no closing ";").
    const std::vector<std::uint8_t> listed = {0x01, 0x05, 0x20, 0x20, 0x21,
                                              0x21, 0x22, 0x22, 0x15, 0x00};
    EXPECT_EQ(bytes(waitForData(1, listed), 0, 10), listed) << driver->err();
    // The next list read picks up a changed register.
    ASSERT_EQ(sim.ctl("set COM3:1 hr 21 0x4242"), "");
    EXPECT_EQ(waitForData(1, {0x42, 0x42}, 4).data[4], 0x42);

    // Station 2009: station 9 with the CRC high byte first, both ways.
    const std::vector<std::uint8_t> swapped = {0x19, 0x19, 0x09, 0x09};
    EXPECT_EQ(bytes(waitForData(7, swapped), 0, 4), swapped);

    // Raw request with CRC, echoed by the device: its bytes up to the CRC are stored.
    const std::vector<std::uint8_t> echoed = {0x02, 0x41, 0x42, 0x43, 0x44, 0x45};
    EXPECT_EQ(bytes(waitForData(2, echoed), 0, 6), echoed);
    EXPECT_EQ(sim.ctl("last COM3:2").substr(6, 17), "02 41 42 43 44 45");

    // Raw request without CRC (its entry in double quotes, which are not part of it): the
    // device's own reply, cut to the expected length.
    const std::vector<std::uint8_t> raw = {0xA5, 0x5A, 0x01, 0x02, 0x03, 0x04};
    EXPECT_EQ(bytes(waitForData(3, raw), 0, 6), raw);
    EXPECT_EQ(sim.ctl("last COM3:3"), "0C AA 03 AA BB CC\n");

    // Register table: selector 3 written to 0x031F, then input registers 10..13.
    const std::vector<std::uint8_t> tableValues = {0x10, 0x10, 0x11, 0x11, 0x12, 0x12, 0x13, 0x13};
    EXPECT_EQ(bytes(waitForData(4, tableValues), 0, 8), tableValues);
    EXPECT_EQ(sim.ctl("get COM3:4 hr 0x31F"), "3\n");

    // Block read: selector 7 written to 0x36, six blocks in 84 bytes.
    const RecordBuffer blocks = waitForData(5, {0xBE, 0xEF}, 82);
    EXPECT_EQ(bytes(blocks, 82, 2), (std::vector<std::uint8_t>{0xBE, 0xEF}));
    EXPECT_EQ(bytes(blocks, 0, 2), (std::vector<std::uint8_t>{0x01, 0x02}));
    EXPECT_EQ(sim.ctl("get COM3:5 hr 0x36"), "7\n");

    // Clock setting: the fixed registers and today's date land from 0x1F3F on.
    const std::string clock = waitForCtl("get COM3:6 hr 0x1F3F 10", [](const std::string& answer) {
        return answer.starts_with("769 18 768 ");
    });
    EXPECT_TRUE(clock.starts_with("769 18 768 0 0 0 ")) << clock;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const int monthDay = (local.tm_mon + 1) << 8 | local.tm_mday;
    EXPECT_NE(clock.find(" " + std::to_string(monthDay) + " "), std::string::npos) << clock;
    EXPECT_EQ(record(dataRecord(6)).status, 0);  // the clock device counts as online
}

TEST_F(ExtendedDevices, QueuedEventsReachTheEventWindow) {
    // The second device's texts are GBK, one character with a trail byte that reads as "c".
    const auto gbkTexts = utf8ToGbk("mb_dl_readsdmsoe(俢站,区域2)");
    ASSERT_TRUE(gbkTexts);
    start(device(1, 7, "0x400000", 0) + device(2, 8, "0x400000", 0),
          "D0002=mb_dl_readsdmsoe(st1,area 2)\r\nD0003=" + *gbkTexts + "\r\n");

    EXPECT_TRUE(host->waitForLine("ST1|2021-3-5 14:7:9|250|17|高|12|", 10s))
        << host->out() << driver->err();
    EXPECT_EQ(sim.ctl("event COM3:7 count"), "0\n");  // fetching emptied the queue

    // Two more events: both delivered, the unknown alarm kind with an empty field.
    ASSERT_EQ(sim.ctl("event COM3:7 add 65535 1 0 2024 12 31 23 59 58 7"), "");
    ASSERT_EQ(sim.ctl("event COM3:7 add 3 2 9 2025 1 2 3 4 5 6"), "");
    EXPECT_TRUE(host->waitForLine("ST1|2024-12-31 23:59:58|7|-1|恢复|1|", 10s)) << host->out();
    EXPECT_TRUE(host->waitForLine("ST1|2025-1-2 3:4:5|6|3||2|", 10s)) << host->out();
    ASSERT_EQ(sim.ctl("event COM3:8 add 1 2 1 2022 2 3 4 5 6 7"), "");
    EXPECT_TRUE(host->waitForLine("俢站|2022-2-3 4:5:6|7|1|超低|2|", 10s)) << host->out();
}

// Add-on values that cannot be used leave their devices dropped (their stations never see a
// request) or bounded; the driver keeps serving the good device beside them.
TEST_F(ExtendedDevices, MalformedAddonValuesNeverStopTheDriver) {
    const std::string huge(4000, '9');
    const std::string noise = "\xFF\xFE\x80\x81\x01";
    std::string devices = device(1, 1, "0x80000", 0);
    std::string addons = "D0002=150;\r\n";
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"0x80000", ""},
        {"0x80000", ";;;;"},
        {"0x80000", ";5;6;"},
        {"0x80000", "9-3;"},
        {"0x80000", "5"},
        {"0x80000", noise},
        {"0x400000", ""},
        {"0x400000", "MB_UNKNOWN(1)"},
        {"0x400000", "MB_READRTABLE_JINTING(10,136,1)"},
        {"0x400000", "MB_READRTABLE_JINTING(" + huge},
        {"0x400000", "MB_DL_READSDMSOE(" + noise},
        {"0x400000", "MB_MTNSX_SETCLOCK("},
        {"0x100000", ""},
        {"0x200000", ""},
        {"0x200000", "05" + huge},  // more request bytes than the buffer holds
    };
    // Dropped devices all address station 5, which no good device uses.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const int d = static_cast<int>(i) + 2;
        devices += device(d, 5, cases[i].first, 6);
        char key[16];
        std::snprintf(key, sizeof key, "D%.4i=", d + 1);
        addons += key + cases[i].second + "\r\n";
    }
    // A list of far more than 100 addresses keeps its first 100.
    const int bounded = static_cast<int>(cases.size()) + 2;
    devices += device(bounded, 1, "0x80000", 0);
    addons += "D00" + std::to_string(bounded + 1) + "=0-65535;1;2;\r\n";
    ASSERT_EQ(sim.ctl("set COM3:1 hr 150 0x1234"), "");
    ASSERT_EQ(sim.ctl("set COM3:1 hr 99 0x9999"), "");
    start(devices, addons);

    EXPECT_EQ(bytes(waitForData(1, {0x12, 0x34}), 0, 2), (std::vector<std::uint8_t>{0x12, 0x34}))
        << driver->err();
    // The long list keeps its first 100 addresses, 0..99.
    const RecordBuffer list = waitForData(static_cast<std::uint16_t>(bounded), {0x99, 0x99}, 198);
    EXPECT_EQ(bytes(list, 198, 2), (std::vector<std::uint8_t>{0x99, 0x99}));
    EXPECT_EQ(list.data[200], 0);

    ASSERT_EQ(sim.ctl("set COM3:1 hr 150 0x4321"), "");
    EXPECT_EQ(waitForData(1, {0x43, 0x21}).data[0], 0x43);
    EXPECT_FALSE(driver->wait(0ms)) << "the driver ended: " << driver->err();
    const std::string stats = sim.ctl("stats");
    EXPECT_NE(stats.find("COM3:5 requests=0 "), std::string::npos) << stats;
}

// The device models frame by frame, on a line without the radio prefix.
TEST(ExtendedDeviceModels, AnswerTheirFramesAndRefuseBadOnes) {
    TempDir dir;
    Fieldsim sim(dir, Fieldsim::configArgs(dir, R"(
[[port]]
name = "COM5"
prefix = false

[[port.station]]
id = 1
model = "address_list"
holding_registers = { count = 10, values = [1, 2, 3] }

[[port.station]]
id = 2
model = "raw_echo"
require_crc = true

[[port.station]]
id = 3
model = "raw_echo"
reply = "A5 5A"
reply_crc = true

[[port.station]]
id = 4
model = "event_queue"
events = [ { record = 1, number = 2, alarm = 4, year = 2030, month = 6 } ]
)"));
    RawLine line(sim.portPath("COM5"));
    const auto exchange = [&](const Bytes& request) {
        line.write(request);
        return line.readUntilQuiet(100ms, 400ms);
    };
    const Bytes event = {0, 1, 0, 2, 0, 4, 0, 30, 0, 6, 0, 1, 0, 0, 0, 0,
                         0, 0, 0, 0, 0, 0, 0, 0,  0, 0, 0, 0, 0, 0, 0, 0};
    Bytes fetched = {0x04, 0x62, 0x00, 0x20};
    fetched.insert(fetched.end(), event.begin(), event.end());

    const std::vector<std::pair<Bytes, Bytes>> cases = {
        // Registers 2 and 0 with sequence 9: sub-function and sequence come back.
        {withCrc({0x01, 0x64, 0x06, 0x04, 0x09, 0x00, 0x02, 0x00, 0x00}),
         withCrc({0x01, 0x64, 0x06, 0x04, 0x09, 0x00, 0x03, 0x00, 0x01})},
        // A register outside the table, another sub-function, a bad CRC, a wrong byte count.
        {withCrc({0x01, 0x64, 0x04, 0x04, 0x00, 0x00, 0x20}), withCrc({0x01, 0xE4, 0x02})},
        {withCrc({0x01, 0x64, 0x04, 0x05, 0x00, 0x00, 0x01}), withCrc({0x01, 0xE4, 0x01})},
        {{0x01, 0x64, 0x04, 0x04, 0x00, 0x00, 0x01, 0x00, 0x00}, {}},
        {withCrc({0x01, 0x64, 0x08, 0x04, 0x00, 0x00, 0x01}), {}},
        // The standard functions of an address-list device stay with libmodbus.
        {withCrc({0x01, 0x03, 0x00, 0x01, 0x00, 0x01}), withCrc({0x01, 0x03, 0x02, 0x00, 0x02})},
        // Echo only with a valid CRC; a fixed reply with its CRC appended.
        {withCrc({0x02, 0x41, 0x42, 0x43}), withCrc({0x02, 0x41, 0x42, 0x43})},
        {{0x02, 0x41, 0x42, 0x43, 0x00, 0x00}, {}},
        {{0x03, 0x01, 0x02, 0x03}, withCrc({0xA5, 0x5A})},
        // Event count, fetch, count again: the fetch empties the queue.
        {withCrc({0x04, 0x03, 0x21, 0xFF, 0x00, 0x01}), withCrc({0x04, 0x03, 0x02, 0x00, 0x01})},
        {withCrc({0x04, 0x62, 0x00, 0x00, 0x00, 0x00}), withCrc(fetched)},
        {withCrc({0x04, 0x03, 0x21, 0xFF, 0x00, 0x01}), withCrc({0x04, 0x03, 0x02, 0x00, 0x00})},
        {withCrc({0x04, 0x62, 0x00, 0x00, 0x00, 0x00}), withCrc({0x04, 0x62, 0x00, 0x00})},
    };
    EXPECT_EQ(sim.ctl("get COM5:4 hr 0x21FF"), "1\n");  // the configured event, before any request
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(exchange(cases[i].first), cases[i].second) << "case " << i;
    }

    // Events queued from outside count at once.
    EXPECT_EQ(sim.ctl("event COM5:4 add 5 6 1 2026 1 1 0 0 0 99"), "");
    EXPECT_EQ(sim.ctl("event COM5:4 count"), "1\n");
    EXPECT_EQ(sim.ctl("get COM5:4 hr 0x21FF"), "1\n");
    EXPECT_EQ(sim.ctl("event COM5:4 clear"), "");
    EXPECT_EQ(sim.ctl("get COM5:4 hr 0x21FF"), "0\n");
    EXPECT_EQ(sim.ctlAnswer("event COM5:1 count"), "error: COM5:1 is not an event_queue station\n");
    EXPECT_EQ(sim.ctlAnswer("event COM5:4 add 1 2 3"),
              "error: event takes STATION add RECORD NUMBER ALARM YEAR MONTH DAY HOUR MINUTE "
              "SECOND VALUE, or STATION count|clear\n");
}

TEST(ExtendedDeviceModels, BadModelSettingsAreRefusedNamingTheLine) {
    const std::string station = "[[port]]\nname = \"COM3\"\n[[port.station]]\nid = 1\n";
    const std::vector<std::pair<std::string, std::string>> cases{
        {"model = \"raw_echo\"\nreply = \"01 0G\"\n",
         "fieldsim.toml:6: reply must be hex byte pairs"},
        {"model = \"raw_echo\"\nreply = \"01 0\"\n", "fieldsim.toml:6: reply ends in half a byte"},
        {"reply = \"01\"\n", "fieldsim.toml:5: reply belongs to model \"raw_echo\""},
        {"model = \"address_list\"\nevents = []\n",
         "fieldsim.toml:6: events belongs to model \"event_queue\""},
        {"model = \"event_queue\"\n[[port.station.events]]\nyear = 1999\n",
         "fieldsim.toml:7: year must be an integer 2000..65535"},
        {"model = \"event_queue\"\n[[port.station.events]]\nlevel = 1\n",
         "fieldsim.toml:7: unknown key 'level' in event"},
    };
    for (const auto& [toml, message] : cases) {
        TempDir dir;
        const RunResult result =
            run(binPath("fieldsim"),
                {"--dir", dir.path(), "--config", dir.write("fieldsim.toml", station + toml)});
        EXPECT_NE(result.status, 0) << toml;
        EXPECT_NE(result.err.find(message), std::string::npos) << toml << result.err;
    }
}

}  // namespace
}  // namespace dravensil::itest
