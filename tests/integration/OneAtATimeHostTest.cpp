// The driver against a host that serves its windows one connection at a time: it accepts a
// connection, waits for its request, answers and closes it before it accepts the next, and
// drops a connection that sends nothing only after 2 s. The driver must never leave such a
// connection waiting, or every frame record it sends waits behind it.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "DriverStack.h"
#include "platform/HostConstants.h"
#include "platform/HostLinkWire.h"
#include "platform/posix/UniqueFd.h"

namespace dravensil::itest {
namespace {

namespace wire = hostwire;

constexpr const char* kField = R"(
[[port]]
name = "COM3"

[[port.station]]
id = 1
holding_registers = { count = 100 }
)";

// The host's main window and its communication-data window, served from one loop that takes
// one connection at a time, the two windows in turn.
class OneAtATimeHost {
public:
    explicit OneAtATimeHost(const std::string& dir)
        : main_(listen(dir, kHostMainWindowTitle)), comm_(listen(dir, kCommWindowTitleEnglish)) {
        thread_ = std::thread([this] { run(); });
    }
    ~OneAtATimeHost() {
        stop_ = true;
        thread_.join();
    }
    OneAtATimeHost(const OneAtATimeHost&) = delete;
    OneAtATimeHost& operator=(const OneAtATimeHost&) = delete;

    bool listening() const { return main_ && comm_; }
    // Frame records the communication-data window has taken so far.
    int frameRecords() const { return frameRecords_; }

private:
    static UniqueFd listen(const std::string& dir, std::string_view title) {
        UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = dir + "/" + wire::encodeTitle(title);
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd.get(), 64) != 0)
            return {};
        return fd;
    }

    void run() {
        bool mainFirst = true;
        while (!stop_) {
            std::array<pollfd, 2> listeners{{{main_.get(), POLLIN, 0}, {comm_.get(), POLLIN, 0}}};
            if (::poll(listeners.data(), listeners.size(), 50) <= 0)
                continue;
            // The two windows take turns, so that neither can starve the other.
            const bool mainReady = (listeners[0].revents & POLLIN) != 0;
            const bool commReady = (listeners[1].revents & POLLIN) != 0;
            const bool takeMain = mainReady && (mainFirst || !commReady);
            mainFirst = !takeMain;
            serveOne(takeMain ? main_.get() : comm_.get(), takeMain);
        }
    }

    // Accepts one connection, waits up to 2 s for its request, answers it and closes it.
    void serveOne(int listener, bool isMain) {
        UniqueFd connection(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
        if (!connection)
            return;
        pollfd request{connection.get(), POLLIN, 0};
        if (::poll(&request, 1, 2000) <= 0)
            return;
        std::vector<std::uint8_t> packet(wire::kMaxRequestSize + 1);
        const ssize_t got = ::recv(connection.get(), packet.data(), packet.size(), 0);
        if (got <= 0)
            return;
        wire::Reply reply{static_cast<std::uint32_t>(wire::ReplyStatus::BadRequest), 0};
        if (const auto decoded =
                wire::decodeRequest(std::span(packet.data(), static_cast<std::size_t>(got)))) {
            reply.status = static_cast<std::uint32_t>(wire::ReplyStatus::Handled);
            if (isMain &&
                decoded->type == static_cast<std::uint32_t>(wire::RequestType::ReadUserData))
                reply.result = 1;  // English
            if (!isMain && decoded->dwData == kFrameRecordCode)
                ++frameRecords_;
        }
        const auto bytes = wire::encodeReply(reply);
        ::send(connection.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }

    UniqueFd main_;
    UniqueFd comm_;
    std::atomic<bool> stop_{false};
    std::atomic<int> frameRecords_{0};
    std::thread thread_;
};

class OneAtATimeHostTest : public DriverStack {
protected:
    OneAtATimeHostTest() : DriverStack(kField) {}
};

TEST_F(OneAtATimeHostTest, PollingKeepsItsPace) {
    ASSERT_NO_FATAL_FAILURE(
        setUpTable(deviceToml({.number = 1, .areaKind = "0x4", .startAddress = 0, .count = 4})));
    const std::string run = dir.file("run");
    ASSERT_EQ(::mkdir(run.c_str(), 0700), 0);
    OneAtATimeHost strictHost(run);
    ASSERT_TRUE(strictHost.listening());
    startDriver();

    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (strictHost.frameRecords() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    ASSERT_GT(strictHost.frameRecords(), 0) << driver->err();

    // Two frame records (request and reply) per poll. The device is polled many times a second
    // (some 30 on the development machine); a connection left waiting at the main window would
    // hold the records for 2 s at a time (about one poll a second).
    const int before = strictHost.frameRecords();
    std::this_thread::sleep_for(4s);
    const int polls = (strictHost.frameRecords() - before) / 2;
    RecordProperty("polls_in_4s", polls);
    EXPECT_GE(polls, 12) << "polls in 4 s\n" << driver->err();
    driver->stop();
}

}  // namespace
}  // namespace dravensil::itest
