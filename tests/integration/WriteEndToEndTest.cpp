// Writes from the device table to the field, with every program real: the host stand-in, the
// driver, the table tool placing write requests, and fieldsim's libmodbus slaves on
// pseudo-terminals answering them.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Harness.h"
#include "devtable/CDevdataTable.h"
#include "devtable/RecordNumbers.h"

namespace dravensil::itest {
namespace {

constexpr const char* kField = R"(
[[port]]
name = "COM3"

[[port.station]]
id = 1
holding_registers = { count = 100 }

[[port.station]]
id = 2
coils = { count = 100 }
)";

// Device 0: ten holding registers of station 1. Device 1: sixteen coils of station 2.
constexpr const char* kDevices = R"toml(driver = "Dravensil"

[[device]]
number = 0
station = 1
areaKind = 0x4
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
parity = "NONE"
failLimit = 3

[[device]]
number = 1
station = 2
areaKind = 0x1
unitSelector = 1
startAddress = 0
replyTimeout = 500
count = 2
mode = 1
enabled = 1
period = 1
radioAddress = "12,3"
portPath = '\\.\COM3'
baudRate = 9600
dataBits = 8
stopBits = 1.0
parity = "NONE"
failLimit = 3
)toml";

class WriteEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(tool({"init"}).status, 0);
        const RunResult imported = tool({"import", dir.write("devices.toml", kDevices)});
        ASSERT_EQ(imported.status, 0) << imported.err;
        host = std::make_unique<Process>(binPath("dravensil-host"),
                                         std::vector<std::string>{"--language", "1"}, env);
        ASSERT_TRUE(host->waitForLine("dravensil-host ready", 10s)) << host->err();
    }

    // Starts the driver once the table holds what the test placed: the tool and the driver then
    // never contend for the table file.
    void startDriver() {
        driver = std::make_unique<Process>(binPath("dravensil"), std::vector<std::string>{}, env);
    }

    void TearDown() override {
        if (driver)
            driver->stop();
        if (host)
            host->stop();
    }

    // Places a write request the way the host does: the device's data record is held first, so
    // that the driver's reads do not overwrite the values before the write takes them.
    void placeWriteRequest(const std::vector<std::string>& request) {
        const RunResult held = tool({"hold", request.at(1), "on"});
        ASSERT_EQ(held.status, 0) << held.err;
        const RunResult placed = tool(request);
        ASSERT_EQ(placed.status, 0) << placed.err;
    }

    RunResult tool(std::vector<std::string> args) {
        args.insert(args.begin(), {"--table", table});
        return run(binPath("dravensil-table"), args, env);
    }

    // Asks fieldsim until the answer comes or time runs out; the last answer.
    std::string waitForCtl(const std::string& command, const std::string& expected,
                           std::chrono::milliseconds timeout = 15s) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        std::string answer = sim.ctl(command);
        while (answer != expected && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(100ms);
            answer = sim.ctl(command);
        }
        return answer;
    }

    RecordBuffer record(std::uint16_t number) {
        CDevdataTable view(table, "Dravensil");
        EXPECT_TRUE(view.isOpen()) << view.error();
        view.GetDevData(number);
        return view.recordBuffer;
    }

    TempDir dir;
    Fieldsim sim{dir, Fieldsim::configArgs(dir, kField)};
    std::string table = dir.file("devtable.sqlite3");
    std::vector<std::string> env{"ULMAR_REGISTRY=" + sim.registryPath(),
                                 "KESTROVA_RUNTIME_DIR=" + dir.file("run"),
                                 "KESTROVA_DEVTABLE=" + table, "QT_QPA_PLATFORM=offscreen"};
    std::unique_ptr<Process> host;
    std::unique_ptr<Process> driver;
};

TEST_F(WriteEndToEnd, RegisterValuesFromTheTableReachTheDevice) {
    placeWriteRequest({"write-request", "0", "--start", "4", "--bytes", "12 34 AB CD"});
    startDriver();

    EXPECT_EQ(waitForCtl("get COM3:1 hr 2 2", "4660 43981\n"), "4660 43981\n") << driver->err();
    EXPECT_EQ(record(writeRequestRecord(0)).request, 0);  // acknowledged
    EXPECT_EQ(sim.ctl("get COM3:1 hr 0 2"), "0 0\n");     // nothing beyond the range
}

TEST_F(WriteEndToEnd, MaskedCoilsAreSwitchedOneByOne) {
    ASSERT_EQ(sim.ctl("set COM3:2 co 0 0 0 1 0 0 0 0 1"), "");
    // Byte 0 holds coils 0..7; the mask names coils 0 and 2 only: 0 on, 2 off, 7 untouched
    // (a block write of the byte would switch 7 off).
    placeWriteRequest({"write-request", "1", "--start", "0", "--bytes", "01", "--mask", "05"});
    startDriver();

    EXPECT_EQ(waitForCtl("get COM3:2 co 0 8", "1 0 0 0 0 0 0 1\n"), "1 0 0 0 0 0 0 1\n")
        << driver->err();
}

}  // namespace
}  // namespace dravensil::itest
