// The real serial layer on pseudo-terminals: OpenComPort through PosixSerialOpener, with the
// slave node named by a Ports entry of a registry file; the line settings are read back with
// tcgetattr on a second descriptor of the same slave. A pseudo-terminal always keeps 8-bit
// characters without parity generation (it clears CSIZE and PARENB), so parity shows here in
// PARODD and CMSPAR only; the character size and parity enable are covered by the unit tests.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Harness.h"
#include "platform/Registry.h"
#include "platform/files/IniRegistry.h"
#include "platform/posix/PosixSerialOpener.h"
#include "platform/posix/PosixSerialPort.h"
#include "platform/posix/Termios2Baud.h"
#include "serial/OpenComPort.h"

namespace dravensil {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Paths start with the device path as given, so the expected messages in the tests below are built
// from this same string.
const std::string kPath = "\\\\.\\COM7";

class SerialPortPtyTest : public ::testing::Test {
protected:
    // grantpt and unlockpt must both succeed before the slave node can be opened. The master is
    // non-blocking so that readMaster's read after poll never hangs.
    void SetUp() override {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(master, 0);
        ASSERT_EQ(::grantpt(master), 0);
        ASSERT_EQ(::unlockpt(master), 0);
        // ptsname returns a shared static buffer, so its text is copied into slave at once.
        slave = ::ptsname(master);
        // Opened before the port is, so TIOCEXCL does not keep it out.
        probe = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(probe, 0);

        // The directory must exist before setPortsEntry writes registry.ini into it. The entry
        // names this fixture's own slave node.
        fs::create_directories(dir);
        setPortsEntry(slave);
    }

    // Each descriptor is closed only while it is still non-negative; a test that closes master
    // itself sets it to -1 first.
    void TearDown() override {
        if (probe >= 0) {
            ::close(probe);
        }
        if (master >= 0) {
            ::close(master);
        }
        fs::remove_all(dir);
    }

    void setPortsEntry(const std::string& node) {
        std::ofstream((dir / "registry.ini").string())
            << "[HKEY_LOCAL_MACHINE\\Software\\Ports]\nCOM7=" << node << "\n";
    }

    // The defaults give 9600 baud, 8 data bits and 1 stop bit. Any text the port reports lands in
    // messages, which the tests compare whole.
    std::unique_ptr<SerialPort> open(const std::string& parity, float stopBits = 1.0F,
                                     std::uint32_t baud = 9600, std::uint8_t dataBits = 8) {
        return OpenComPort(opener, report, kPath, baud, dataBits, stopBits, parity);
    }

    // Reads the settings through probe, the second descriptor on the same slave, so it sees what
    // the port applied. EXPECT rather than ASSERT, since a function returning a value cannot use
    // ASSERT.
    termios lineNow() const {
        termios t{};
        EXPECT_EQ(::tcgetattr(probe, &t), 0);
        return t;
    }

    // Sets the given flags on top of the current settings. The cases then start from a known line
    // and can show which flags the port cleared and which it left alone.
    void presetLine(tcflag_t cflagOn, tcflag_t iflagOn) {
        termios t = lineNow();
        t.c_cflag |= cflagOn;
        t.c_iflag |= iflagOn;
        ASSERT_EQ(::tcsetattr(probe, TCSANOW, &t), 0) << std::strerror(errno);
    }

    // Collects from the master until n bytes have come or 2 seconds have passed. A short result
    // makes the caller's comparison fail instead of hanging.
    Bytes readMaster(std::size_t n) {
        Bytes bytes;
        const auto deadline = itest::deadlineAfter(std::chrono::seconds(2));
        while (bytes.size() < n && std::chrono::steady_clock::now() < deadline) {
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, 100) > 0) {
                std::uint8_t buffer[256];
                const ssize_t r = ::read(master, buffer, sizeof buffer);
                if (r > 0) {
                    bytes.insert(bytes.end(), buffer, buffer + r);
                }
            }
        }
        return bytes;
    }

    // The process id and the test name keep each run's registry file apart.
    static fs::path testDir() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        return fs::temp_directory_path() /
               ("dravensil-pty-" + std::to_string(::getpid()) + "-" + info->name());
    }

    int master = -1;
    int probe = -1;
    std::string slave;
    // The declaration order matters: dir is set before registry, which uses it, and registry
    // before opener.
    fs::path dir = testDir();
    IniRegistry registry{(dir / "registry.ini").string()};
    PosixSerialOpener opener{registry};
    std::vector<std::string> messages;
    PortReport report = [this](std::string_view m) { messages.emplace_back(m); };
};

// Each case: the parity text, flags expected on and off afterwards, and the message end.
struct LineCase {
    std::string parity;
    tcflag_t cflagOn;
    tcflag_t cflagOff;
    tcflag_t iflagOn;
    tcflag_t iflagOff;
    std::string messageEnd;
};

TEST_F(SerialPortPtyTest, LineSettingsReadBackFromTheTerminal) {
    const LineCase cases[] = {
        {"EVEN|130", CRTSCTS, PARODD | CMSPAR, 0, INPCK | IXON | IXOFF, ",E)"},
        {"NONE|64", 0, PARODD | CMSPAR | CRTSCTS, 0, INPCK | IXON | IXOFF, ",N)"},
        {"ODD|1", PARODD, CMSPAR | CRTSCTS, IXON | IXOFF, INPCK, ",O)"},
        // No line-control number: flow control and parity check stay as the line had them.
        {"even", CRTSCTS, PARODD | CMSPAR, INPCK | IXON | IXOFF, 0, ",N)"},
        {"|2", CRTSCTS, PARODD | CMSPAR, INPCK | IXON | IXOFF, 0, ",N)"},
        {"Mark", CMSPAR | PARODD | CRTSCTS, 0, INPCK | IXON | IXOFF, 0, ")"},
        {"Space|0", CMSPAR, PARODD | CRTSCTS, 0, INPCK | IXON | IXOFF, ")"},
        {"\xC5\xBC\xD0\xA3\xD1\xE9", CRTSCTS, PARODD | CMSPAR, INPCK | IXON | IXOFF, 0, ",E)"},
    };
    // port is destroyed at the end of each pass, so the next open is not refused as already in
    // use.
    for (const auto& c : cases) {
        presetLine(CRTSCTS | PARODD, INPCK | IXON | IXOFF);
        messages.clear();
        auto port = open(c.parity);
        ASSERT_NE(port, nullptr) << c.parity << ": " << ::testing::PrintToString(messages);
        const termios t = lineNow();
        EXPECT_EQ(t.c_cflag & c.cflagOn, c.cflagOn) << c.parity;
        EXPECT_EQ(t.c_cflag & c.cflagOff, 0U) << c.parity;
        EXPECT_EQ(t.c_iflag & c.iflagOn, c.iflagOn) << c.parity;
        EXPECT_EQ(t.c_iflag & c.iflagOff, 0U) << c.parity;
        EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B9600)) << c.parity;
        // 0x11 and 0x13 are the usual XON and XOFF characters, checked only when software flow
        // control is on.
        if (t.c_iflag & IXON) {
            EXPECT_EQ(t.c_cc[VSTART], 0x11);
            EXPECT_EQ(t.c_cc[VSTOP], 0x13);
        }
        // For example, "EVEN|130" expects "OpenComPort(\\.\COM7,9600,8,1,E)". Mark and Space add
        // no parity letter, only the closing bracket.
        EXPECT_EQ(messages,
                  std::vector<std::string>{"OpenComPort(" + kPath + ",9600,8,1" + c.messageEnd})
            << c.parity;
    }
}

// The line starts with two stop bits. Each block closes its port before the next one opens.
TEST_F(SerialPortPtyTest, StopBitsAndSpeeds) {
    presetLine(CSTOPB, 0);
    {
        auto port = open("NONE", 0.0F, 19200, 7);
        ASSERT_NE(port, nullptr);
        const termios t = lineNow();
        EXPECT_NE(t.c_cflag & CSTOPB, 0U) << "0.0 keeps the line's two stop bits";
        EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B19200));
        EXPECT_EQ(messages.back(), "OpenComPort(" + kPath + ",19200,7,0,N)");
    }
    {
        auto port = open("NONE", 1.0F, 115200, 8);
        ASSERT_NE(port, nullptr);
        const termios t = lineNow();
        EXPECT_EQ(t.c_cflag & CSTOPB, 0U);
        EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B115200));
    }
    {
        auto port = open("NONE", 1.5F, 1200, 5);
        ASSERT_NE(port, nullptr);
        const termios t = lineNow();
        EXPECT_NE(t.c_cflag & CSTOPB, 0U);
        EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B1200));
        EXPECT_EQ(messages.back(), "OpenComPort(" + kPath + ",1200,5,1.5,N)");
    }
    {
        // 250000 has no B constant, so the speed is read back with readArbitraryBaud on the probe
        // rather than with cfgetospeed.
        auto port = open("NONE", 2.0F, 250000, 8);
        ASSERT_NE(port, nullptr);
        EXPECT_NE(lineNow().c_cflag & CSTOPB, 0U);
        EXPECT_EQ(readArbitraryBaud(probe), 250000U);
        EXPECT_EQ(port->readSettings().baudRate, 250000U);
    }
}

// Every byte value from 0 to 255 goes out through the port and comes back in through it. Any echo,
// signal character or output processing left on would alter or drop some of them.
TEST_F(SerialPortPtyTest, RawLineCarriesEveryByteValueBothWays) {
    auto port = open("NONE|0");
    ASSERT_NE(port, nullptr);
    const termios t = lineNow();
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0U);
    EXPECT_EQ(t.c_oflag & OPOST, 0U);
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));

    Bytes all(256);
    for (std::size_t i = 0; i < all.size(); ++i) {
        all[i] = static_cast<std::uint8_t>(i);
    }
    EXPECT_EQ(port->write(all.data(), all.size()), 256);
    EXPECT_EQ(readMaster(256), all);

    ASSERT_EQ(::write(master, all.data(), all.size()), 256);
    const auto deadline = itest::deadlineAfter(std::chrono::seconds(2));
    // Waits, 1 ms at a time and for up to 2 seconds, until the master's 256 bytes are all queued
    // on the slave side.
    while (port->bytesWaiting() < 256 && std::chrono::steady_clock::now() < deadline) {
        ::usleep(1000);
    }
    ASSERT_EQ(port->bytesWaiting(), 256);
    Bytes back(256);
    EXPECT_EQ(port->read(back.data(), back.size()), 256);
    EXPECT_EQ(back, all);
    EXPECT_EQ(port->bytesWaiting(), 0);
}

// The 20 ms pause lets the three bytes reach the slave before they are counted.
TEST_F(SerialPortPtyTest, PurgeDropsWaitingBytesAndShortReadEndsAtItsBound) {
    auto port = open("NONE");
    ASSERT_NE(port, nullptr);
    const std::uint8_t three[] = {1, 2, 3};
    ASSERT_EQ(::write(master, three, 3), 3);
    ::usleep(20000);
    EXPECT_EQ(port->bytesWaiting(), 3);
    EXPECT_TRUE(port->purge());
    EXPECT_EQ(port->bytesWaiting(), 0);

    ASSERT_EQ(::write(master, three, 3), 3);
    std::uint8_t buffer[10] = {};
    const auto start = std::chrono::steady_clock::now();
    // Ten bytes are asked for and only three are waiting. The read returns those three only after
    // waiting at least 90 ms.
    EXPECT_EQ(port->read(buffer, 10), 3);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(90));
    EXPECT_LT(waited, std::chrono::seconds(5));
}

// The pseudo-terminal does not carry DTR or RTS, so both calls report false. Opening the port
// still succeeds.
TEST_F(SerialPortPtyTest, ModemLinesRefusedByThePseudoTerminalAreTolerated) {
    auto port = open("EVEN|194");
    ASSERT_NE(port, nullptr);
    EXPECT_FALSE(port->setDtr(true));
    EXPECT_FALSE(port->setRts(false));
}

// Closing the master hangs up the slave, so both calls return -1. master is set to -1 first so
// that TearDown does not close it a second time.
TEST_F(SerialPortPtyTest, VanishedNodeShowsAsFailedPort) {
    auto port = open("NONE");
    ASSERT_NE(port, nullptr);
    ::close(master);
    master = -1;
    EXPECT_EQ(port->bytesWaiting(), -1);
    std::uint8_t buffer[4];
    EXPECT_EQ(port->read(buffer, 4), -1);
}

// A node that does not exist gets "not exist!". /dev/null exists but is no terminal, so the error
// number is reported in brackets; 25 is ENOTTY on Linux.
TEST_F(SerialPortPtyTest, MissingNodeAndNonTerminalAreReported) {
    setPortsEntry((dir / "no-such-tty").string());
    EXPECT_EQ(open("NONE"), nullptr);
    EXPECT_EQ(messages, std::vector<std::string>{kPath + " not exist!"});

    messages.clear();
    setPortsEntry("/dev/null");
    EXPECT_EQ(open("NONE"), nullptr);
    EXPECT_EQ(messages, std::vector<std::string>{kPath + " Error[25]!"});
}

// A second open in the same process is refused with "used!" while the first port is held. After
// reset, the node opens again.
TEST_F(SerialPortPtyTest, NodeHeldInThisProcessIsUsedUntilClosed) {
    auto first = open("NONE");
    ASSERT_NE(first, nullptr);
    messages.clear();
    EXPECT_EQ(open("NONE"), nullptr);
    EXPECT_EQ(messages, std::vector<std::string>{kPath + " used!"});
    first.reset();
    EXPECT_NE(open("NONE"), nullptr);
}

// Two pipes form a handshake. The child reports on ready whether it holds the slave, then blocks
// on release until the parent closes its write end.
TEST_F(SerialPortPtyTest, NodeHeldByAnotherProcessIsUsed) {
    int ready[2];
    int release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child opens the node directly, not through the registry. _exit skips the test
    // framework's exit handlers in the forked copy.
    if (child == 0) {
        ::close(ready[0]);
        ::close(release[1]);
        int errorCode = 0;
        auto held = PosixSerialPort::open(slave, errorCode);
        const char status = held ? 'y' : 'n';
        (void)!::write(ready[1], &status, 1);
        char done = 0;
        (void)!::read(release[0], &done, 1);
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    char status = 0;
    ASSERT_EQ(::read(ready[0], &status, 1), 1);
    ASSERT_EQ(status, 'y');

    // The node is held by the child here, so the parent's open fails with "used!".
    EXPECT_EQ(open("NONE"), nullptr);
    EXPECT_EQ(messages, std::vector<std::string>{kPath + " used!"});

    ::close(release[1]);
    int childStatus = 0;
    ::waitpid(child, &childStatus, 0);
    ::close(ready[0]);
    EXPECT_NE(open("NONE"), nullptr);
}

}  // namespace
}  // namespace dravensil
