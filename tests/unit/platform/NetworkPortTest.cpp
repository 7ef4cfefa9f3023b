// The network port realisations against a peer on the loopback interface: the raw byte stream,
// Telnet COM port control with a scripted server, and the opener's choice by the registry value.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "fakes/MapRegistry.h"
#include "platform/ComPortControl.h"
#include "platform/TelnetCodec.h"
#include "platform/posix/FdWait.h"
#include "platform/posix/PosixSerialOpener.h"

namespace dravensil {
namespace {

using Bytes = std::vector<std::uint8_t>;
// Bounds every wait in these tests at 5 s, so a broken port fails the test instead of hanging it.
constexpr std::uint64_t kWaitMs = 5000;

// A serial device server's side of one connection, on the loopback address (127.0.0.1, or ::1
// for ipv6) at a port the system chose.
class LoopbackPeer {
public:
    explicit LoopbackPeer(bool ipv6 = false) : ipv6_(ipv6) {
        listener_ = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The zeroed address leaves port 0, so bind lets the system pick a free port; getsockname
        // reads the chosen one back.
        sockaddr_storage address{};
        socklen_t length = 0;
        if (ipv6) {
            auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
            in6->sin6_family = AF_INET6;
            in6->sin6_addr = in6addr_loopback;
            length = sizeof *in6;
        } else {
            auto* in4 = reinterpret_cast<sockaddr_in*>(&address);
            in4->sin_family = AF_INET;
            in4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            length = sizeof *in4;
        }
        // The && chain stops at the first failing call, so listen runs only after a successful
        // bind.
        listening_ = ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
                     ::listen(listener_, 4) == 0 &&
                     ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) == 0;
        port_ = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                           : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
        // Only an IPv4 failure fails the test. An IPv6 failure is left to the caller through
        // listening(), since a host may lack IPv6 loopback.
        if (!ipv6 && !listening_) {
            ADD_FAILURE() << "cannot listen on 127.0.0.1";
        }
    }
    bool listening() const { return listening_; }
    ~LoopbackPeer() {
        closeConnection();
        ::close(listener_);
    }
    std::uint16_t port() const { return port_; }
    std::string url(const char* scheme) const {
        return std::string(scheme) + (ipv6_ ? "://[::1]:" : "://127.0.0.1:") +
               std::to_string(port_);
    }
    // Takes the connection the port made (the connect has completed by then).
    bool accept() {
        // Waiting for the listener to become readable first means accept4 never blocks when no
        // connection came.
        if (!waitFdReady(listener_, POLLIN, monotonicNowMs() + kWaitMs)) {
            return false;
        }
        connection_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        return connection_ >= 0;
    }
    void send(const Bytes& bytes) {
        // A short send fails the test rather than being retried, which is enough for the small
        // messages sent here.
        ASSERT_EQ(::send(connection_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    // Exactly n bytes, or what came before the wait ran out.
    Bytes receive(std::size_t n) {
        Bytes bytes;
        const std::uint64_t deadline = monotonicNowMs() + kWaitMs;
        // Asking recv for at most the remaining count leaves bytes meant for a later receive in
        // the socket.
        while (bytes.size() < n && waitFdReady(connection_, POLLIN, deadline)) {
            std::uint8_t chunk[256];
            const ssize_t got =
                ::recv(connection_, chunk, std::min(sizeof chunk, n - bytes.size()), 0);
            // 0 means the port closed the connection, and a negative value an error; either ends
            // the receive early.
            if (got <= 0) {
                break;
            }
            bytes.insert(bytes.end(), chunk, chunk + got);
        }
        return bytes;
    }
    // Sends pattern again and again for at most limitMs or until stop, reading what comes back
    // meanwhile; what came back.
    Bytes flood(const Bytes& pattern, const std::atomic<bool>& stop, std::uint64_t limitMs) {
        Bytes block;
        // Whole patterns are repeated up to at least 3000 bytes; a 3-byte pattern gives 1000
        // copies, exactly 3000.
        while (block.size() < 3000) {
            block.insert(block.end(), pattern.begin(), pattern.end());
        }
        Bytes back;
        std::size_t sentOfBlock = 0;
        const std::uint64_t end = monotonicNowMs() + limitMs;
        while (!stop && monotonicNowMs() < end) {
            pollfd entry{connection_, POLLIN | POLLOUT, 0};
            // The 10 ms poll timeout makes the loop check stop and the time limit regularly, even
            // when nothing moves.
            if (::poll(&entry, 1, 10) <= 0) {
                continue;
            }
            if ((entry.revents & POLLIN) != 0) {
                std::uint8_t chunk[4096];
                const ssize_t got = ::recv(connection_, chunk, sizeof chunk, MSG_DONTWAIT);
                // A closed connection or a receive error ends the flood.
                if (got <= 0) {
                    break;
                }
                back.insert(back.end(), chunk, chunk + got);
            }
            if ((entry.revents & POLLOUT) != 0) {
                // Whole patterns only, so that the stream never holds a cut one.
                const ssize_t put = ::send(connection_, block.data() + sentOfBlock,
                                           block.size() - sentOfBlock, MSG_DONTWAIT | MSG_NOSIGNAL);
                if (put > 0) {
                    // The offset wraps at the block's end, which always falls between patterns.
                    // For example, 2990 bytes sent plus 10 more gives 3000 % 3000 = 0, the start
                    // of a pattern.
                    sentOfBlock = (sentOfBlock + static_cast<std::size_t>(put)) % block.size();
                }
            }
        }
        return back;
    }
    // Closing lets the port see the connection drop. Setting the descriptor to -1 makes a second
    // call, and the destructor, do nothing.
    void closeConnection() {
        if (connection_ >= 0) {
            ::close(connection_);
            connection_ = -1;
        }
    }

private:
    bool ipv6_;
    bool listening_ = false;
    int listener_ = -1;
    int connection_ = -1;
    std::uint16_t port_ = 0;
};

// Polls bytesWaiting until count bytes wait (bounded).
int waitForBytes(SerialPort& port, int count) {
    // It polls without sleeping and stops at count bytes, at a negative value (the port failed) or
    // at the deadline, whichever comes first.
    const std::uint64_t deadline = monotonicNowMs() + kWaitMs;
    int waiting = 0;
    do {
        waiting = port.bytesWaiting();
    } while (waiting >= 0 && waiting < count && monotonicNowMs() < deadline);
    return waiting;
}

// The registry supplies the URL the opener uses for COM7. Every notice the opener gives through
// the callback is kept in order for the tests to check.
struct OpenerFixture : ::testing::Test {
    MapRegistry registry;
    std::vector<std::string> notices;
    PosixSerialOpener opener{registry,
                             [this](std::string_view text) { notices.emplace_back(text); }};
    void route(const std::string& value) {
        // Stores the URL as the value the opener reads for COM7; each call replaces the previous
        // route.
        registry.values["HKEY_LOCAL_MACHINE\\Software\\Ports|COM7"] = value;
    }
};

using RawTcpPort = OpenerFixture;

TEST_F(RawTcpPort, CarriesBytesUnchangedBothWaysAndADroppedConnectionFailsThePort) {
    LoopbackPeer peer;
    route(peer.url("tcp"));
    int error = -1;
    // The C++ escapes make this the device path \\.\COM7. On failure, open gives null and sets
    // error.
    auto port = opener.open("\\\\.\\COM7", error);
    ASSERT_NE(port, nullptr) << error;
    // The connect has already completed inside open, so accept only takes the waiting connection.
    ASSERT_TRUE(peer.accept());

    const Bytes request{0x0C, 0xAA, 0x01, 0x03, 0xFF, 0xFF, 0x0D, 0x00};
    EXPECT_EQ(port->write(request.data(), request.size()), 8);
    EXPECT_EQ(peer.receive(8), request);

    peer.send({0x0C, 0xAA, 0xFF, 0x0D, 0x00});
    // Waiting until all 5 bytes have arrived before reading 3 leaves exactly 2 for the purge to
    // discard.
    EXPECT_EQ(waitForBytes(*port, 5), 5);
    std::uint8_t reply[5] = {};
    EXPECT_EQ(port->read(reply, 3), 3);
    EXPECT_EQ(Bytes(reply, reply + 3), (Bytes{0x0C, 0xAA, 0xFF}));
    EXPECT_TRUE(port->purge());
    EXPECT_EQ(port->bytesWaiting(), 0);
    EXPECT_EQ(port->read(reply, 2), 0);  // nothing comes: bounded, empty

    // The line settings only time the stream; DTR and RTS are out of reach.
    LineSettings settings;
    settings.baudRate = 19200;
    // applySettings succeeds although nothing about the settings reaches the peer.
    EXPECT_TRUE(port->applySettings(settings));
    EXPECT_EQ(port->readSettings().baudRate, 19200U);
    EXPECT_FALSE(port->setDtr(true));

    peer.closeConnection();
    // Once the peer has closed, bytesWaiting reports -1 instead of a count.
    EXPECT_EQ(waitForBytes(*port, 1), -1);
    EXPECT_EQ(port->write(request.data(), request.size()), -1);
    EXPECT_TRUE(notices.empty());
}

TEST_F(RawTcpPort, RefusedConnectionIsItsErrnoAndABadUrlIsMissingWithOneNotice) {
    int closedPort = 0;
    {
        // A peer made and destroyed inside this block leaves a port number that nothing listens on
        // right afterwards.
        LoopbackPeer gone;
        closedPort = gone.port();
    }
    route("tcp://127.0.0.1:" + std::to_string(closedPort));
    int error = 0;
    // The refusal reaches the caller as its errno value.
    EXPECT_EQ(opener.open("\\\\.\\COM7", error), nullptr);
    EXPECT_EQ(error, ECONNREFUSED);

    route("tcp://127.0.0.1");
    // Three failed opens of the same bad URL yield a single notice; the opener does not repeat it
    // on each open.
    for (int attempt = 0; attempt < 3; ++attempt) {
        EXPECT_EQ(opener.open("\\\\.\\COM7", error), nullptr);
        EXPECT_EQ(error, 2);
    }
    ASSERT_EQ(notices.size(), 1U);
    EXPECT_EQ(notices[0], "COM7 (tcp://127.0.0.1): not a port URL: no ':PORT' after the host");
}

TEST_F(RawTcpPort, BracketedIpv6AddressIsReached) {
    LoopbackPeer peer(true);
    if (!peer.listening()) {
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    route(peer.url("tcp"));
    int error = 0;
    auto port = opener.open("\\\\.\\COM7", error);
    ASSERT_NE(port, nullptr) << error;
    ASSERT_TRUE(peer.accept());
    const Bytes request{0x01, 0x02};
    EXPECT_EQ(port->write(request.data(), request.size()), 2);
    EXPECT_EQ(peer.receive(2), request);
}

TEST_F(RawTcpPort, NameIsResolved) {
    LoopbackPeer peer;
    route("tcp://localhost:" + std::to_string(peer.port()));
    int error = 0;
    auto port = opener.open("\\\\.\\COM7", error);
    if (port == nullptr) {
        GTEST_SKIP() << "localhost does not reach 127.0.0.1 here (error " << error << ")";
    }
    EXPECT_TRUE(peer.accept());
}

// The server side of the Telnet handshake, as a serial device server answers it.
class Rfc2217Fixture : public OpenerFixture {
protected:
    // Opens COM7 while the peer answers the client's three requests with answer.
    std::unique_ptr<SerialPort> openWith(const Bytes& answer) {
        route(peer.url("rfc2217"));
        std::unique_ptr<SerialPort> port;
        // The open runs on a thread of its own because it waits for the server's answers, which
        // this thread sends after accepting.
        std::thread client([&] {
            int error = 0;
            port = opener.open("\\\\.\\COM7", error);
        });
        // If accept fails, nothing is answered; the client is still joined and its result is
        // returned.
        if (peer.accept()) {
            // IAC WILL COM-PORT, IAC WILL BINARY, IAC DO BINARY.
            EXPECT_EQ(peer.receive(9), (Bytes{255, 251, 44, 255, 251, 0, 255, 253, 0}));
            peer.send(answer);
        }
        client.join();
        return port;
    }
    // Reads the client's subnegotiations until n have come.
    std::vector<comport::Command> commands(std::size_t n) {
        std::vector<comport::Command> found;
        telnet::Decoder decoder;
        Bytes data;
        while (found.size() < n) {
            const Bytes chunk = peer.receive(1);
            // An empty chunk means the wait ran out or the connection closed, so fewer than n
            // commands are returned.
            if (chunk.empty()) {
                break;
            }
            std::vector<telnet::Event> events;
            telnet::decode(decoder, chunk, data, events);
            for (const auto& event : events) {
                if (auto command = comport::decode(event.payload, false)) {
                    found.push_back(*command);
                }
            }
        }
        return found;
    }
    // Every answer is encoded as the server would send it, and all of them go out in one send.
    void answer(const std::vector<comport::Command>& answers) {
        Bytes bytes;
        for (const auto& a : answers) {
            const Bytes one = comport::encode(a, true);
            bytes.insert(bytes.end(), one.begin(), one.end());
        }
        peer.send(bytes);
    }
    LoopbackPeer peer;
};

// IAC DO COM-PORT, IAC DO BINARY, IAC WILL BINARY: the server agrees to all three of the client's
// requests.
const Bytes kAgreeAll{255, 253, 44, 255, 253, 0, 255, 251, 0};

TEST_F(Rfc2217Fixture, SettingsAreNegotiatedAndARefusalToldOnceWhileThePortIsUsed) {
    // Two opens through the same opener show that the refusal is told only once across both.
    for (int open = 0; open < 2; ++open) {
        auto port = openWith(kAgreeAll);
        ASSERT_NE(port, nullptr);
        LineSettings asked;
        asked.baudRate = 19200;
        asked.dataBits = 8;
        asked.parity = Parity::Even;
        asked.stopBits = StopBits::One;
        asked.flow = FlowControl::None;
        bool accepted = true;
        // applySettings runs on a thread because it waits for the server's replies, which are sent
        // here after its five commands have been read.
        std::thread client([&] { accepted = port->applySettings(asked); });
        const auto sent = commands(5);
        // The server answers 9600 to the 19200 asked and echoes the other four settings.
        answer({{comport::kSetBaudRate, 9600},
                {comport::kSetDataSize, 8},
                {comport::kSetParity, 3},
                {comport::kSetStopSize, 1},
                {comport::kSetControl, comport::kFlowNone}});
        client.join();
        EXPECT_EQ(sent, comport::lineSettingCommands(asked));
        // A single refused value is enough for applySettings to report failure.
        EXPECT_FALSE(accepted);
        // The peer keeps listening, so the next round's open makes a new connection.
        peer.closeConnection();
    }
    ASSERT_EQ(notices.size(), 1U);
    EXPECT_EQ(notices[0], "COM7 (" + peer.url("rfc2217") +
                              "): the server refused baud rate 19200 (server: 9600); the line "
                              "is used as the server set it");
}

TEST_F(Rfc2217Fixture, DataIsEscapedBothWaysAndPurgeReachesTheServer) {
    auto port = openWith(kAgreeAll);
    ASSERT_NE(port, nullptr);
    const Bytes request{0x01, 0xFF, 0x02};
    EXPECT_EQ(port->write(request.data(), request.size()), 3);
    // The 0xFF data byte goes out doubled, so the escaping adds one byte to the three written.
    EXPECT_EQ(peer.receive(4), (Bytes{0x01, 0xFF, 0xFF, 0x02}));

    // Server notifications between the data are taken out of it.
    peer.send({0x05, 0xFF, 0xFF, 0xFF, 0xFA, 44, 107, 0x30, 0xFF, 0xF0, 0x06});
    // Three bytes remain: 0x05, a single 0xFF from the doubled pair, and 0x06. The subnegotiation
    // between them is taken out.
    EXPECT_EQ(waitForBytes(*port, 3), 3);
    std::uint8_t reply[3] = {};
    EXPECT_EQ(port->read(reply, 3), 3);
    EXPECT_EQ(Bytes(reply, reply + 3), (Bytes{0x05, 0xFF, 0x06}));

    EXPECT_TRUE(port->purge());
    // The purge is also sent to the server, as one purge command for both directions.
    EXPECT_EQ(commands(1),
              (std::vector<comport::Command>{{comport::kPurgeData, comport::kPurgeBoth}}));
    EXPECT_TRUE(notices.empty());
}

TEST_F(Rfc2217Fixture, ServerWithoutComPortControlIsToldOnceAndCarriesData) {
    auto port = openWith({255, 254, 44, 255, 253, 0, 255, 251, 0});  // DONT COM-PORT
    ASSERT_NE(port, nullptr);
    LineSettings asked;
    asked.baudRate = 9600;
    // Without COM port control, the settings cannot be applied, so applySettings fails.
    EXPECT_FALSE(port->applySettings(asked));
    const Bytes request{0x11, 0x22};
    EXPECT_EQ(port->write(request.data(), request.size()), 2);
    EXPECT_EQ(peer.receive(2), request);  // no command went before the data
    ASSERT_EQ(notices.size(), 1U);
    EXPECT_NE(notices[0].find("does not do COM port control"), std::string::npos);
}

TEST_F(Rfc2217Fixture, SilentServerStillGivesAPortWithinTheNegotiationBound) {
    const auto start = std::chrono::steady_clock::now();
    // An empty answer leaves the server silent after the client's requests.
    auto port = openWith({});
    EXPECT_NE(port, nullptr);
    // The open stops waiting for the negotiation within 3 s and still returns a port.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_EQ(notices.size(), 2U);  // no COM port control, no binary transmission
}

// Runs call and gives how long it took.
template <typename Call>
std::chrono::milliseconds timed(Call call) {
    const auto start = std::chrono::steady_clock::now();
    call();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start);
}

// The search resumes one past each match's start, so overlapping matches are counted too.
std::size_t occurrences(const Bytes& haystack, const Bytes& needle) {
    std::size_t count = 0;
    for (auto at = haystack.begin();
         (at = std::search(at, haystack.end(), needle.begin(), needle.end())) != haystack.end();
         ++at) {
        ++count;
    }
    return count;
}

TEST_F(Rfc2217Fixture, ServerFloodingARefusedOptionNeitherHoldsThePortNorGetsEndlessAnswers) {
    auto port = openWith(kAgreeAll);
    ASSERT_NE(port, nullptr);
    std::atomic<bool> stop{false};
    Bytes back;
    // IAC DO 99 without end; the flood stops by itself after 4 s at the latest.
    std::thread server([&] { back = peer.flood({255, 253, 99}, stop, 4000); });

    int waiting = -1;
    int got = -1;
    bool purged = false;
    std::uint8_t reply[10] = {};
    // Each call is timed on its own and must finish within 1 s even though the server floods the
    // connection.
    const auto waitingTook = timed([&] { waiting = port->bytesWaiting(); });
    const auto readTook = timed([&] { got = port->read(reply, sizeof reply); });
    const auto purgeTook = timed([&] { purged = port->purge(); });
    // The flood is stopped before join, so the join does not wait for the full 4 s.
    stop = true;
    server.join();

    // The flood holds only Telnet commands, so no data bytes are waiting.
    EXPECT_EQ(waiting, 0);
    EXPECT_LT(waitingTook, std::chrono::milliseconds(1000));
    EXPECT_EQ(got, 0);
    EXPECT_LT(readTook, std::chrono::milliseconds(1000));
    EXPECT_TRUE(purged);
    EXPECT_LT(purgeTook, std::chrono::milliseconds(1000));
    // The option is refused once, and only once, for the whole connection.
    EXPECT_EQ(occurrences(back, {255, 252, 99}), 1U);
}

TEST_F(Rfc2217Fixture, ReportedRateThatCannotBeTheLinesIsToldAndTheAskedRateTimesIt) {
    const struct {
        std::uint32_t reported;
        std::size_t written;  // bytes whose write must not take 1 s (0: not timed)
        bool told;
    } cases[] = {
        {1, 1, true},       // 10 s a byte if believed
        {0, 0, true},       // no rate at all
        {600, 100, true},   // 16 times slower than asked: 1.7 s for 100 bytes if believed
        {153600, 0, true},  // 16 times faster than asked
        {19200, 0, false},  // a neighbouring standard rate: believed
    };
    // Each case uses a fresh connection, with the notices cleared, so every case's notice is
    // counted on its own.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reported);
        notices.clear();
        auto port = openWith(kAgreeAll);
        ASSERT_NE(port, nullptr);
        LineSettings asked;
        asked.baudRate = 9600;
        std::thread client([&] { port->applySettings(asked); });
        // The client's first command is awaited before the server answers with the rate under
        // test.
        EXPECT_EQ(commands(1).size(), 1U);
        answer({{comport::kSetBaudRate, c.reported}});
        client.join();
        if (c.written > 0) {
            const Bytes request(c.written, 0x55);
            // If the line were timed at the reported 600 baud, 100 bytes at 10 bits each would
            // take 1000 / 600 ≈ 1.7 s. At the asked 9600 they take about 0.1 s, so finishing under
            // 1 s shows the asked rate is used.
            EXPECT_LT(timed([&] {
                          EXPECT_EQ(port->write(request.data(), request.size()),
                                    static_cast<int>(request.size()));
                      }),
                      std::chrono::milliseconds(1000));
        }
        const std::string timingNotice =
            "COM7 (" + peer.url("rfc2217") + "): the server reports baud rate " +
            std::to_string(c.reported) + " for 9600 asked; the line is timed at 9600 baud instead";
        // The notice must appear exactly once for each rate the test treats as implausible, and
        // never for 19200.
        EXPECT_EQ(std::count(notices.begin(), notices.end(), timingNotice), c.told ? 1 : 0);
        // Closing here lets the next case's open get a connection of its own.
        peer.closeConnection();
    }
}

}  // namespace
}  // namespace dravensil
