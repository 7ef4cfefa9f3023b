// Writes from the device table to the field, with every program real: the host stand-in, the
// driver, the table tool placing write requests, and fieldsim's libmodbus slaves on
// pseudo-terminals answering them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DriverStack.h"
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
const std::string kDevices = deviceToml({.number = 0,
                                         .areaKind = "0x4",
                                         .startAddress = 0,
                                         .replyTimeout = 500,
                                         .count = 10,
                                         .mode = 1,
                                         .failLimit = 3}) +
                             deviceToml({.number = 1,
                                         .station = 2,
                                         .areaKind = "0x1",
                                         .unitSelector = 1,
                                         .startAddress = 0,
                                         .replyTimeout = 500,
                                         .count = 2,
                                         .mode = 1,
                                         .failLimit = 3});

class WriteEndToEnd : public DriverStack {
protected:
    WriteEndToEnd() : DriverStack(kField) {}

    // The driver is started by each test once the table holds what the test placed: the tool
    // and the driver then never contend for the table file.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(setUpTable(kDevices));
        ASSERT_NO_FATAL_FAILURE(startHost());
    }

    // Places a write request the way the host does: the device's data record is held first, so
    // that the driver's reads do not overwrite the values before the write takes them.
    void placeWriteRequest(const std::vector<std::string>& request) {
        const RunResult held = tool({"hold", request.at(1), "on"});
        ASSERT_EQ(held.status, 0) << held.err;
        const RunResult placed = tool(request);
        ASSERT_EQ(placed.status, 0) << placed.err;
    }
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
