/*
 * Tests the RS-485 support of the POSIX serial layer: reading per-port registry keys into
 * Rs485Settings, laying them over the port's current serial_rs485, and applying them when
 * PosixSerialOpener opens a COM name. RecordingRs485 stands in for the ioctls, so the tests can
 * see what was read and written and can make the port refuse or change settings. A pseudo-terminal
 * stands in for the device node the registry maps COM3 to. Notices from the opener are collected
 * as text and checked for bad keys, a refusing port and settings the port changed. The last test
 * uses the kernel control on a real pty.
 */
#include "platform/posix/Rs485.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>

#include "fakes/MapRegistry.h"
#include "platform/posix/PosixSerialOpener.h"

namespace dravensil {
namespace {

constexpr const char* kSection = "HKEY_LOCAL_MACHINE\\Software\\Ports\\COM3";

// The RS-485 keys of COM3.
void setKey(MapRegistry& registry, const char* key, const char* value) {
    registry.set(kSection, key, value);
}

// Records what reaches the ioctls; the port's configuration before is `current`.
class RecordingRs485 final : public Rs485Control {
public:
    // Counts each read and hands back `current`; refuse is the result of both get and set, so one
    // field makes every ioctl fail.
    int get(int, serial_rs485& config) override {
        ++gets;
        config = current;
        return refuse;
    }
    // Records the config as it was asked for, then optionally clamps the delays in the caller's
    // struct, so a test sees both the request and what the port kept.
    int set(int, serial_rs485& config) override {
        written.push_back(config);
        if (clampDelaysTo) {
            config.delay_rts_before_send = std::min(config.delay_rts_before_send, *clampDelaysTo);
            config.delay_rts_after_send = std::min(config.delay_rts_after_send, *clampDelaysTo);
        }
        return refuse;
    }
    serial_rs485 current{};
    int refuse = 0;
    std::optional<std::uint32_t> clampDelaysTo;
    int gets = 0;
    std::vector<serial_rs485> written;
};

// A pseudo-terminal whose line side stands for the node of COM3.
struct PtyNode {
    // grantpt and unlockpt must be called before the slave device named by ptsname can be opened.
    PtyNode() {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        ::grantpt(master);
        ::unlockpt(master);
        path = ::ptsname(master);
    }
    ~PtyNode() { ::close(master); }
    int master = -1;
    std::string path;
};

TEST(Rs485Settings, KeysAreReadAsFlagsAndMillisecondsAndBadValuesNamed) {
    MapRegistry registry;
    setKey(registry, "RS485", "1");
    setKey(registry, "RtsOnSend", "0");
    setKey(registry, "RtsAfterSend", "yes");
    setKey(registry, "DelayRtsBeforeSend", "15");
    // Only 0 and 1 are valid flags, and a delay must be a whole, non-negative number of
    // milliseconds. Each bad value leaves its field nullopt and adds a problem naming the key and
    // the raw value; a key never set, like RxDuringTx, also stays nullopt.
    setKey(registry, "DelayRtsAfterSend", "-2");
    std::vector<std::string> problems;
    const Rs485Settings s = readRs485Settings(registry, 3, problems);
    EXPECT_EQ(s.enabled, true);
    EXPECT_EQ(s.rtsOnSend, false);
    EXPECT_EQ(s.rtsAfterSend, std::nullopt);
    EXPECT_EQ(s.delayBeforeSendMs, 15U);
    EXPECT_EQ(s.delayAfterSendMs, std::nullopt);
    EXPECT_EQ(s.rxDuringTx, std::nullopt);
    EXPECT_EQ(problems, (std::vector<std::string>{"RtsAfterSend=yes is not 0 or 1",
                                                  "DelayRtsAfterSend=-2 is not a number of "
                                                  "milliseconds"}));
    std::vector<std::string> none;
    // Port 4 reads a section that is empty here, so no field is set.
    EXPECT_FALSE(readRs485Settings(registry, 4, none).any());
}

TEST(Rs485Settings, GivenKeysOverlayThePortsOwnConfiguration) {
    serial_rs485 current{};
    // Flags on the port that the settings do not mention survive. RTS_AFTER_SEND is cleared
    // because the setting is false, so the result is ENABLED, RTS_ON_SEND and RX_DURING_TX, with
    // delays 2 and 7.
    current.flags = SER_RS485_RTS_AFTER_SEND | SER_RS485_RX_DURING_TX;
    current.delay_rts_after_send = 7;
    Rs485Settings s;
    s.enabled = true;
    s.rtsOnSend = true;
    s.rtsAfterSend = false;
    s.delayBeforeSendMs = 2;
    const serial_rs485 config = overlayRs485(current, s);
    EXPECT_EQ(config.flags, SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND | SER_RS485_RX_DURING_TX);
    EXPECT_EQ(config.delay_rts_before_send, 2U);
    EXPECT_EQ(config.delay_rts_after_send, 7U);  // not given: kept
}

struct Rs485Opener : ::testing::Test {
    // Maps COM3 to the pty slave's path through the fake's value map, so the opener reaches a real
    // terminal device.
    Rs485Opener() { registry.values["HKEY_LOCAL_MACHINE\\Software\\Ports|COM3"] = node.path; }
    std::unique_ptr<SerialPort> open() {
        int error = 0;
        // The Windows device form \\.\COM3 is resolved through the registry to the pty.
        auto port = opener.open("\\\\.\\COM3", error);
        EXPECT_NE(port, nullptr) << error;
        return port;
    }
    PtyNode node;
    MapRegistry registry;
    RecordingRs485 ioctls;
    std::vector<std::string> notices;
    // The opener is declared after the registry, the notice list and the ioctls, so they are built
    // before it takes them; each notice is copied into the list.
    PosixSerialOpener opener{
        registry, [this](std::string_view text) { notices.emplace_back(text); }, &ioctls};
};

TEST_F(Rs485Opener, SectionReachesTheIoctlWithEveryKey) {
    setKey(registry, "RS485", "1");
    setKey(registry, "RtsOnSend", "1");
    setKey(registry, "RtsAfterSend", "0");
    setKey(registry, "DelayRtsBeforeSend", "3");
    setKey(registry, "DelayRtsAfterSend", "4");
    setKey(registry, "RxDuringTx", "1");
    open();
    ASSERT_EQ(ioctls.written.size(), 1U);
    // RtsAfterSend=0 leaves its flag clear, and with every key valid no notice is raised.
    EXPECT_EQ(ioctls.written[0].flags,
              SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND | SER_RS485_RX_DURING_TX);
    EXPECT_EQ(ioctls.written[0].delay_rts_before_send, 3U);
    EXPECT_EQ(ioctls.written[0].delay_rts_after_send, 4U);
    EXPECT_TRUE(notices.empty());
}

TEST_F(Rs485Opener, PortWithoutSectionIsLeftAlone) {
    open();
    // Without RS-485 keys the port's configuration is not even read.
    EXPECT_EQ(ioctls.gets, 0);
    EXPECT_TRUE(ioctls.written.empty());
}

TEST_F(Rs485Opener, RefusingPortIsToldOnceByNameAndUsedAsItIs) {
    setKey(registry, "RS485", "1");
    // get and set both return ENOTTY, whose strerror text appears in the expected notice.
    ioctls.refuse = ENOTTY;
    auto first = open();
    // The first port is closed and COM3 opened again, yet only one notice exists, so the refusal
    // is told once per port name and not on every open.
    first.reset();
    auto second = open();
    EXPECT_NE(second, nullptr);
    ASSERT_EQ(notices.size(), 1U);
    EXPECT_EQ(notices[0], "COM3 (" + node.path +
                              "): the port refuses RS-485 mode (Inappropriate ioctl for "
                              "device); it is used as it is");
}

TEST_F(Rs485Opener, SettingsThePortChangesAreNamed) {
    setKey(registry, "RS485", "1");
    setKey(registry, "DelayRtsBeforeSend", "500");
    // The fake lowers both delays to at most 100 in the struct it was handed; the notice gives the
    // kept value next to the one asked for.
    ioctls.clampDelaysTo = 100;
    open();
    ASSERT_EQ(notices.size(), 1U);
    EXPECT_NE(notices[0].find("changed its RS-485 settings: DelayRtsBeforeSend 100 (asked 500)"),
              std::string::npos)
        << notices[0];
}

TEST_F(Rs485Opener, BadValueIsToldAndTheOtherKeysApplied) {
    // RS485=on is not a flag, so ENABLED stays clear while RtsOnSend still reaches the port, and a
    // single notice says the bad key is ignored.
    setKey(registry, "RS485", "on");
    setKey(registry, "RtsOnSend", "1");
    open();
    ASSERT_EQ(ioctls.written.size(), 1U);
    EXPECT_EQ(ioctls.written[0].flags, SER_RS485_RTS_ON_SEND);
    ASSERT_EQ(notices.size(), 1U);
    EXPECT_NE(notices[0].find("RS485=on is not 0 or 1; the key is ignored"), std::string::npos);
}

TEST(Rs485Kernel, PseudoTerminalRefusesRs485Mode) {
    PtyNode node;
    const int fd = ::open(node.path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    KernelRs485Control kernel;
    Rs485Settings s;
    s.enabled = true;
    // A pty slave does not support the RS-485 ioctls, so the kernel control's refusal comes back
    // from applyRs485 as message text.
    EXPECT_NE(applyRs485(kernel, fd, s).find("refuses RS-485 mode"), std::string::npos);
    ::close(fd);
}

}  // namespace
}  // namespace dravensil
