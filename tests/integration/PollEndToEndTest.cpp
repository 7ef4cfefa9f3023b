// Reads from the field into the device table, with every program real: the host stand-in, the
// driver, the table tool that sets the table up, and fieldsim's libmodbus slaves on
// pseudo-terminals answering the standard reads.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "EndToEndStack.h"
#include "devtable/RecordNumbers.h"

namespace dravensil::itest {
namespace {

// Device 1: six holding registers of station 1 from 10. Device 2: twenty coils of station 1,
// one byte each. Device 3: three input registers of station 2.
const std::string kDevices =
    deviceToml({.number = 1, .areaKind = "0x4", .startAddress = 10, .count = 6}) +
    deviceToml({.number = 2, .areaKind = "0x10", .startAddress = 0, .count = 20}) +
    deviceToml({.number = 3,
                .station = 2,
                .areaKind = "0x8",
                .startAddress = 0,
                .count = 3,
                .options = "0x04"});

class PollEndToEnd : public EndToEndStack {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(setUpTable(kDevices));
        ASSERT_EQ(sim.ctl("set COM3:1 hr 10 4660 43981 1 2 65535 0"), "");
        ASSERT_EQ(sim.ctl("set COM3:1 co 0 1 0 1 1 0 0 0 0 1 0 0 0 0 0 0 0 0 0 0 1"), "");
        ASSERT_EQ(sim.ctl("set COM3:2 ir 0 7 8 9"), "");
        ASSERT_NO_FATAL_FAILURE(startHostAndDriver());
    }
};

TEST_F(PollEndToEnd, DataRecordsHoldTheSlavesImages) {
    const std::vector<std::uint8_t> registers = {0x12, 0x34, 0xAB, 0xCD, 0x00, 0x01,
                                                 0x00, 0x02, 0xFF, 0xFF, 0x00, 0x00};
    const RecordBuffer first = waitForRecord(dataRecord(1), [&](const RecordBuffer& r) {
        return bytes(r, registers.size()) == registers;
    });
    EXPECT_EQ(bytes(first, registers.size()), registers) << driver->err();
    EXPECT_EQ(first.status, 0);

    const std::vector<std::uint8_t> coils = {1, 0, 1, 1, 0, 0, 0, 0, 1, 0,
                                             0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    const RecordBuffer second = waitForRecord(
        dataRecord(2), [&](const RecordBuffer& r) { return bytes(r, coils.size()) == coils; });
    EXPECT_EQ(bytes(second, coils.size()), coils);

    const std::vector<std::uint8_t> inputs = {0, 7, 0, 8, 0, 9};
    const RecordBuffer third = waitForRecord(
        dataRecord(3), [&](const RecordBuffer& r) { return bytes(r, inputs.size()) == inputs; });
    EXPECT_EQ(bytes(third, inputs.size()), inputs);

    // A changed value reaches the table at a later poll.
    ASSERT_EQ(sim.ctl("set COM3:2 ir 1 4242"), "");
    const std::vector<std::uint8_t> changed = {0, 7, 0x10, 0x92, 0, 9};
    EXPECT_EQ(bytes(waitForRecord(
                        dataRecord(3),
                        [&](const RecordBuffer& r) { return bytes(r, changed.size()) == changed; }),
                    changed.size()),
              changed);
}

TEST_F(PollEndToEnd, SilencedSlaveGoesOfflineAndComesBack) {
    const auto online = [](const RecordBuffer& r) { return r.status == 0 && r.data[1] == 7; };
    ASSERT_TRUE(online(waitForRecord(dataRecord(3), online))) << driver->err();

    ASSERT_EQ(sim.ctl("fault COM3:2 silent"), "");
    const auto offline = [](const RecordBuffer& r) { return r.status == 1 && r.data[1] == 0; };
    EXPECT_TRUE(offline(waitForRecord(dataRecord(3), offline))) << driver->err();
    // The other station on the same line goes on being read.
    ASSERT_EQ(sim.ctl("set COM3:1 hr 10 1111"), "");
    EXPECT_EQ(
        waitForRecord(dataRecord(1),
                      [](const RecordBuffer& r) { return r.data[0] == 0x04 && r.data[1] == 0x57; })
            .data[1],
        0x57);

    ASSERT_EQ(sim.ctl("fault COM3:2 none"), "");
    EXPECT_TRUE(online(waitForRecord(dataRecord(3), online))) << driver->err();
}

TEST_F(PollEndToEnd, CloseDriverGetsThroughConnectionsThatNeverSend) {
    const auto online = [](const RecordBuffer& r) { return r.status == 0 && r.data[1] == 7; };
    ASSERT_TRUE(online(waitForRecord(dataRecord(3), online))) << driver->err();

    // More connections to the driver's window than it keeps waiting, none of them sending.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string window = dir.file("run") + "/Dravensil-Driver";
    std::strncpy(address.sun_path, window.c_str(), sizeof address.sun_path - 1);
    std::vector<int> silent;
    for (int i = 0; i < 100; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            silent.push_back(fd);
        else
            ::close(fd);
    }
    ASSERT_GE(silent.size(), 64u);

    const RunResult closed =
        run(binPath("dravensil-host"), {"close-driver", "--language", "1"}, env);
    EXPECT_EQ(closed.status, 0) << closed.err;
    EXPECT_EQ(driver->wait(10s), 0) << driver->err();
    for (const int fd : silent)
        ::close(fd);
}

}  // namespace
}  // namespace dravensil::itest
