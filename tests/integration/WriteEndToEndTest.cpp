// Writes from the device table to the field, with every program real: the host stand-in, the
// driver, the table tool placing write requests, and fieldsim's libmodbus slaves on
// pseudo-terminals answering them. Requests are placed as the host places them: with
// `write-request` alone, while the driver polls the device every pass. Every case runs on each
// table engine of the build.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EndToEndStack.h"
#include "devtable/RecordNumbers.h"

namespace dravensil::itest {
namespace {

// Device 1: ten holding registers of station 1. Device 2: sixteen coils of station 2.
const std::string kDevices = deviceToml({.number = 1,
                                         .areaKind = "0x4",
                                         .startAddress = 0,
                                         .replyTimeout = 500,
                                         .count = 10,
                                         .mode = 1,
                                         .failLimit = 3}) +
                             deviceToml({.number = 2,
                                         .station = 2,
                                         .areaKind = "0x1",
                                         .unitSelector = 1,
                                         .startAddress = 0,
                                         .replyTimeout = 500,
                                         .count = 2,
                                         .mode = 1,
                                         .failLimit = 3});

class WriteEndToEnd : public ::testing::WithParamInterface<Engine>, public EndToEndStack {
protected:
    WriteEndToEnd() : EndToEndStack(GetParam()) {}

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(setUpTable(kDevices));
        ASSERT_NO_FATAL_FAILURE(startHost());
    }

    // Places a write request the way the host does: the table tool's write-request alone.
    void placeWriteRequest(const std::vector<std::string>& request) {
        const RunResult placed = tool(request);
        ASSERT_EQ(placed.status, 0) << placed.err;
    }

    // Waits until device d is polled: its data record shows the slave's bytes with status 0.
    void waitPolled(std::uint16_t d, const Bytes& slaveBytes) {
        const RecordBuffer polled = waitForRecord(dataRecord(d), [&](const RecordBuffer& r) {
            return r.status == 0 && bytes(r, slaveBytes.size()) == slaveBytes;
        });
        ASSERT_EQ(bytes(polled, slaveBytes.size()), slaveBytes) << driver->err();
    }
};

TEST_P(WriteEndToEnd, RequestPlacedBeforeTheDriverStartsReachesTheDevice) {
    placeWriteRequest({"write-request", "1", "--start", "4", "--bytes", "12 34 AB CD"});
    startDriver();

    EXPECT_EQ(waitForCtl("get COM3:1 hr 2 2", "4660 43981\n"), "4660 43981\n") << driver->err();
    EXPECT_EQ(record(writeRequestRecord(1)).request, 0);  // acknowledged
    EXPECT_EQ(sim.ctl("get COM3:1 hr 0 2"), "0 0\n");     // nothing beyond the range
}

TEST_P(WriteEndToEnd, RegisterWritesReachThePolledDeviceTenTimesInARow) {
    ASSERT_EQ(sim.ctl("set COM3:1 hr 0 7 8"), "");
    startDriver();
    waitPolled(1, {0, 7, 0, 8});

    for (int round = 1; round <= 10; ++round) {
        SCOPED_TRACE(round);
        const int value = 100 + round;
        char hex[8];
        std::snprintf(hex, sizeof hex, "00 %02X", value);
        placeWriteRequest({"write-request", "1", "--start", "2", "--bytes", hex});
        const std::string expected = "7 " + std::to_string(value) + "\n";
        ASSERT_EQ(waitForCtl("get COM3:1 hr 0 2", expected), expected) << driver->err();
        EXPECT_EQ(waitForRecord(writeRequestRecord(1),
                                [](const RecordBuffer& r) { return r.request == 0; })
                      .request,
                  0);
    }
}

TEST_P(WriteEndToEnd, MaskedCoilWritesReachThePolledDeviceTenTimesInARow) {
    // Byte 0 holds coils 0..7; the mask names coils 0 and 2 only, so coil 7 is never touched
    // (a block write of the byte would switch it off).
    ASSERT_EQ(sim.ctl("set COM3:2 co 0 0 0 1 0 0 0 0 1"), "");
    startDriver();
    waitPolled(2, {0x84});

    for (int round = 1; round <= 10; ++round) {
        SCOPED_TRACE(round);
        const bool odd = round % 2 == 1;
        placeWriteRequest(
            {"write-request", "2", "--start", "0", "--bytes", odd ? "01" : "04", "--mask", "05"});
        const std::string expected = odd ? "1 0 0 0 0 0 0 1\n" : "0 0 1 0 0 0 0 1\n";
        ASSERT_EQ(waitForCtl("get COM3:2 co 0 8", expected), expected) << driver->err();
    }
}

TEST_P(WriteEndToEnd, WritePlacedWhileTheSlaveIsSilentIsCarriedOutWhenItReturns) {
    ASSERT_EQ(sim.ctl("set COM3:1 hr 0 7 8"), "");
    startDriver();
    waitPolled(1, {0, 7, 0, 8});

    ASSERT_EQ(sim.ctl("fault COM3:1 silent"), "");
    placeWriteRequest({"write-request", "1", "--start", "2", "--bytes", "01 F4"});
    // The device goes offline and the host sees it so. Either the write waited through the
    // outage, and the data record keeps the values the host placed, or the driver took it in the
    // moment before the slave fell silent, and reported it failed (record 22000 + 1 holds the
    // values it tried). Never are zeros written.
    const RecordBuffer offline =
        waitForRecord(dataRecord(1), [](const RecordBuffer& r) { return r.status == 1; });
    ASSERT_EQ(offline.status, 1) << driver->err();
    const bool reportedFailed = bytes(record(writeResultFailedRecord(1)), 2, 2) == Bytes{1, 0xF4};
    if (!reportedFailed) {
        EXPECT_EQ(bytes(offline, 2, 2), (Bytes{0x01, 0xF4}));
    }

    ASSERT_EQ(sim.ctl("fault COM3:1 none"), "");
    const std::string expected = reportedFailed ? "7 8\n" : "7 500\n";
    EXPECT_EQ(waitForCtl("get COM3:1 hr 0 2", expected, 30s), expected) << driver->err();
    waitPolled(1, reportedFailed ? Bytes{0, 7, 0, 8} : Bytes{0, 7, 0x01, 0xF4});
    EXPECT_EQ(record(writeRequestRecord(1)).request, 0);
}

INSTANTIATE_TEST_SUITE_P(Engines, WriteEndToEnd, ::testing::ValuesIn(TableEngines()), EngineName);

}  // namespace
}  // namespace dravensil::itest
