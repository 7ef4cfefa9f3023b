// Ports reached over the network: the driver through ser2net (a real serial device server, in
// RFC 2217 mode) onto a fieldsim line, and fieldsim serving ports itself as raw TCP and
// RFC 2217 listeners. Loopback addresses only; TCP ports are chosen free at run time.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "DriverStack.h"
#include "platform/posix/UniqueFd.h"

namespace dravensil::itest {
namespace {

// The path of an executable on PATH; empty when there is none.
std::string findOnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(std::string(path != nullptr ? path : "") + ":/usr/sbin:/sbin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) {
            return dir + "/" + program;
        }
    }
    return {};
}

// A TCP port on 127.0.0.1 that nobody listens on now.
std::uint16_t freeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), length);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Whether something accepts connections on 127.0.0.1:port, trying until timeout.
bool waitForListener(std::uint16_t port, std::chrono::milliseconds timeout) {
    const auto end = deadlineAfter(timeout);
    do {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        const bool connected =
            ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        if (connected) {
            return true;
        }
        std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

// The value of COMn in the registry stand-in's Ports section, replaced.
void routePort(const std::string& registryPath, const std::string& com, const std::string& value) {
    const std::string text = readFile(registryPath);
    const std::regex entry("(^|\n)" + com + "=[^\n]*");
    std::ofstream(registryPath, std::ios::trunc)
        << std::regex_replace(text, entry, "$1" + com + "=" + value);
}

// The device list entry for device number on port com, with the line settings given.
std::string remoteDevice(int number, const std::string& com, const std::string& lineSettings) {
    DeviceEntry entry;
    entry.number = number;
    entry.count = 4;
    std::string text = deviceToml(entry);
    text = std::regex_replace(text, std::regex("COM3"), com);
    return std::regex_replace(text, std::regex("baudRate = 9600\ndataBits = 8\nstopBits = 1.0\n"),
                              lineSettings);
}

bool onlineWith(const RecordBuffer& r, const Bytes& data) {
    return r.status == 0 && Bytes(r.data, r.data + data.size()) == data;
}

// A port of the field, with extra keys, whose station 1 holds register values whose bytes are
// the Telnet escape (FF) and a carriage return before a zero.
std::string fieldPort(const std::string& name, const std::string& extra = "") {
    return "[[port]]\nname = \"" + name + "\"\n" + extra +
           "[[port.station]]\nid = 1\n"
           "holding_registers = { count = 100, values = [0xFFFF, 0x0D00, 0x1234, 0xFF0D] }\n";
}
const Bytes kRemoteValues{0xFF, 0xFF, 0x0D, 0x00, 0x12, 0x34, 0xFF, 0x0D};

class Ser2netPort : public DriverStack {
protected:
    Ser2netPort() : DriverStack(fieldPort("COM3")) {}

    // Starts ser2net with RFC 2217 on 127.0.0.1:port onto fieldsim's COM3 line.
    void startServer() {
        const std::string line = std::filesystem::canonical(sim.portPath("COM3")).string();
        const std::string config = "connection: &com3#  accepter: telnet(rfc2217),tcp,127.0.0.1," +
                                   std::to_string(port) + "#  connector: serialdev," + line +
                                   ",9600n81,local#  options:#    kickolduser: true";
        server = std::make_unique<Process>(
            ser2net,
            std::vector<std::string>{"-n", "-u", "-P", dir.file("ser2net.pid"), "-Y", config});
        ASSERT_TRUE(waitForListener(port, 10s)) << server->out() << server->err();
    }

    std::string ser2net = findOnPath("ser2net");
    std::uint16_t port = freeLoopbackPort();
    std::unique_ptr<Process> server;
};

TEST_F(Ser2netPort, PollsThroughTheServerWithNegotiatedLineAndComesBackAfterItRestarts) {
    ASSERT_FALSE(ser2net.empty()) << "ser2net is not installed (scripts/install-deps.sh)";
    ASSERT_NO_FATAL_FAILURE(startServer());
    routePort(sim.registryPath(), "COM3", "rfc2217://127.0.0.1:" + std::to_string(port));
    ASSERT_NO_FATAL_FAILURE(
        setUpTable(remoteDevice(1, "COM3", "baudRate = 19200\ndataBits = 8\nstopBits = 2.0\n")));
    const std::string commLog = dir.file("comm.log");
    ASSERT_NO_FATAL_FAILURE(startHostAndDriver({"--comm-window", "en", "--comm-log", commLog}));

    // Values with FF and 0D 00 bytes arrive unchanged, read with the table's line settings:
    // the server set baud rate and stop bits on the line (a pseudo-terminal keeps those).
    RecordBuffer r =
        waitForRecord(1, [](const RecordBuffer& b) { return onlineWith(b, kRemoteValues); });
    EXPECT_EQ(bytes(r, 8), kRemoteValues);
    EXPECT_NE(sim.ctl("ports").find(" line 19200,8,N,2"), std::string::npos) << sim.ctl("ports");
    EXPECT_NE(readFile(commLog).find("OpenComPort(\\\\.\\COM3,19200,8,2,N)"), std::string::npos)
        << readFile(commLog);
    EXPECT_EQ(driver->err().find("refused"), std::string::npos) << driver->err();

    // The server goes: the device goes offline. It comes back: the port is opened again.
    server->stop();
    waitForRecord(1, [](const RecordBuffer& b) { return b.status == 1; });
    EXPECT_EQ(record(1).status, 1);
    sim.ctl("set COM3:1 hr 0 0x0102");
    ASSERT_NO_FATAL_FAILURE(startServer());
    r = waitForRecord(
        1,
        [](const RecordBuffer& b) {
            return onlineWith(b, {0x01, 0x02, 0x0D, 0x00});
        },
        30s);
    EXPECT_EQ(bytes(r, 4), (Bytes{0x01, 0x02, 0x0D, 0x00}));
}

// fieldsim serves COM3 as a raw byte stream and COM4 with RFC 2217, on ports it chooses, and
// writes their URLs into the registry stand-in.
class FieldsimServedPorts : public DriverStack {
protected:
    FieldsimServedPorts()
        : DriverStack(fieldPort("COM3", "listen = \"tcp://127.0.0.1:0\"\n") +
                      fieldPort("COM4", "listen = \"rfc2217://127.0.0.1:0\"\n")) {}
};

TEST_F(FieldsimServedPorts, RawAndRfc2217PortsPollWithTheSameStationsAndFaults) {
    const std::string registry = readFile(sim.registryPath());
    EXPECT_TRUE(std::regex_search(registry, std::regex("COM3=tcp://127\\.0\\.0\\.1:[1-9]")))
        << registry;
    EXPECT_TRUE(std::regex_search(registry, std::regex("COM4=rfc2217://127\\.0\\.0\\.1:[1-9]")))
        << registry;
    ASSERT_NO_FATAL_FAILURE(
        setUpTable(remoteDevice(1, "COM3", "baudRate = 9600\ndataBits = 8\nstopBits = 1.0\n") +
                   remoteDevice(2, "COM4", "baudRate = 4800\ndataBits = 7\nstopBits = 2.0\n")));
    ASSERT_NO_FATAL_FAILURE(startHostAndDriver());

    for (const std::uint16_t d : {std::uint16_t{1}, std::uint16_t{2}}) {
        const RecordBuffer r =
            waitForRecord(d, [](const RecordBuffer& b) { return onlineWith(b, kRemoteValues); });
        EXPECT_EQ(bytes(r, 8), kRemoteValues) << "device " << d;
    }
    const std::string ports = sim.ctl("ports");
    EXPECT_NE(ports.find(" line raw"), std::string::npos) << ports;
    EXPECT_NE(ports.find(" line 4800,7,N,2,flow none"), std::string::npos) << ports;

    // A fault on the RFC 2217 line takes its device offline; the raw line's stays online.
    sim.ctl("fault COM4:1 crc_corrupt");
    waitForRecord(2, [](const RecordBuffer& b) { return b.status == 1; });
    EXPECT_EQ(record(2).status, 1);
    EXPECT_EQ(record(1).status, 0);
    sim.ctl("fault COM4:1 none");
    waitForRecord(2, [](const RecordBuffer& b) { return onlineWith(b, kRemoteValues); });
    EXPECT_EQ(record(2).status, 0);
}

// A hostile device server on 127.0.0.1: from the moment a client connects it sends IAC DO 99 (an
// option nobody does) without end, and reads whatever comes back. A newer client takes the
// place of the older one.
class FloodingServer {
public:
    FloodingServer() {
        listener_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), length) == 0 &&
            ::listen(listener_.get(), 4) == 0 &&
            ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~FloodingServer() {
        stop_ = true;
        thread_.join();
    }
    FloodingServer(const FloodingServer&) = delete;
    FloodingServer& operator=(const FloodingServer&) = delete;

    std::uint16_t port() const { return port_; }
    int connections() const { return connections_; }

private:
    void run() {
        Bytes block;
        while (block.size() < 3000)
            block.insert(block.end(), {0xFF, 0xFD, 99});
        UniqueFd client;
        std::size_t offset = 0;
        while (!stop_) {
            pollfd entries[2] = {{listener_.get(), POLLIN, 0}, {client.get(), POLLIN | POLLOUT, 0}};
            if (::poll(entries, client ? 2 : 1, 20) <= 0)
                continue;
            if ((entries[0].revents & POLLIN) != 0) {
                UniqueFd next(
                    ::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
                if (next) {
                    client = std::move(next);
                    offset = 0;
                    ++connections_;
                }
                continue;
            }
            if ((entries[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                std::uint8_t sink[4096];
                if (::recv(client.get(), sink, sizeof sink, MSG_DONTWAIT) == 0) {
                    client.reset();
                    continue;
                }
            }
            if ((entries[1].revents & POLLOUT) != 0) {
                // Whole requests only: the stream never holds a cut one.
                const ssize_t put = ::send(client.get(), block.data() + offset,
                                           block.size() - offset, MSG_DONTWAIT | MSG_NOSIGNAL);
                if (put > 0)
                    offset = (offset + static_cast<std::size_t>(put)) % block.size();
            }
        }
    }

    UniqueFd listener_;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::thread thread_;
};

class FloodedPort : public DriverStack {
protected:
    FloodedPort() : DriverStack(fieldPort("COM3")) {}
};

TEST_F(FloodedPort, DeviceGoesOfflineItsPortIsRetriedAndTheDriverStillCloses) {
    FloodingServer server;
    ASSERT_NE(server.port(), 0);
    routePort(sim.registryPath(), "COM3", "rfc2217://127.0.0.1:" + std::to_string(server.port()));
    ASSERT_NO_FATAL_FAILURE(
        setUpTable(remoteDevice(1, "COM3", "baudRate = 9600\ndataBits = 8\nstopBits = 1.0\n")));
    ASSERT_NO_FATAL_FAILURE(startHostAndDriver());

    EXPECT_EQ(waitForRecord(
                  1, [](const RecordBuffer& b) { return b.status == 1; }, 30s)
                  .status,
              1)
        << driver->err();
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (server.connections() < 2 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(100ms);
    EXPECT_GE(server.connections(), 2) << "the port was not opened again";

    const RunResult closed =
        run(binPath("dravensil-host"), {"close-driver", "--language", "1"}, env);
    EXPECT_EQ(closed.status, 0) << closed.err;
    EXPECT_EQ(driver->wait(10s), 0) << driver->err();
}

}  // namespace
}  // namespace dravensil::itest
