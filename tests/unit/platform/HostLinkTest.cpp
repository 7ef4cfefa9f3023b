/*
 * Tests a host link built on Unix sockets. Each endpoint is a window whose escaped title names a
 * SEQPACKET socket in a private runtime directory, and the link finds, queries and sends to
 * windows through those files. An endpoint answers only when its owner dispatches it, so tests
 * that expect replies run a Pump declared after the endpoints, which stops it before they are
 * destroyed. Raw sockets bypass the link to probe malformed packets, silent clients and full
 * backlogs, while stale sockets and plain files check what the link refuses to take over.
 */
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/HostLink.h"
#include "platform/HostLinkWire.h"
#include "platform/posix/UnixHostLink.h"

namespace dravensil {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Dispatches the given endpoints on a thread of its own, as the host's or driver's event loop
// would, until destroyed.
class Pump {
public:
    // thread_ is declared last, so endpoints_ and stop_ are already built when run() starts on the
    // new thread.
    explicit Pump(std::vector<Endpoint*> endpoints)
        : endpoints_(std::move(endpoints)), thread_([this] { run(); }) {}
    // run() sees stop_ within one 20 ms poll timeout, so the join waits about that long plus any
    // dispatch in progress.
    ~Pump() {
        stop_ = true;
        thread_.join();
    }

private:
    void run() {
        while (!stop_) {
            // The poll set is rebuilt each round from each endpoint's pollFd(). Only endpoints
            // with some event are dispatched, and a timeout or error just loops.
            std::vector<pollfd> fds;
            for (Endpoint* endpoint : endpoints_) {
                fds.push_back({endpoint->pollFd(), POLLIN, 0});
            }
            if (::poll(fds.data(), fds.size(), 20) > 0) {
                for (std::size_t i = 0; i < fds.size(); ++i) {
                    if (fds[i].revents != 0) {
                        endpoints_[i]->dispatch();
                    }
                }
            }
        }
    }

    std::vector<Endpoint*> endpoints_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// What a copy-data handler received, readable from the test thread.
struct Received {
    std::mutex lock;
    std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> records;
    int shows = 0;

    // The handlers capture this, so the Received must outlive the endpoint holding them. copyData
    // copies the bytes into a record and returns result, which the sender gets back from
    // sendCopyData.
    EndpointHandlers handlers(std::int64_t result) {
        EndpointHandlers h;
        h.copyData = [this, result](std::uint64_t dwData, std::span<const std::uint8_t> bytes) {
            std::lock_guard guard(lock);
            records.emplace_back(dwData, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
            return result;
        };
        h.show = [this] {
            std::lock_guard guard(lock);
            ++shows;
        };
        return h;
    }
    // The lock is taken because records are appended on the pump's thread.
    std::size_t count() {
        std::lock_guard guard(lock);
        return records.size();
    }
};

// A view over the text's own bytes, with no copy and no terminating zero; the text must outlive
// the span.
std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

class HostLinkTest : public ::testing::Test {
protected:
    // mkdtemp replaces the XXXXXX in place, so the directory name is read back from pattern. The
    // link's reply timeout is 2000 ms unless a test replaces the link.
    void SetUp() override {
        char pattern[] = "/tmp/khl-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        link_ = UnixHostLink(dir_, 2000ms);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // A failed creation is reported with the link's error and returns null without stopping the
    // test.
    std::unique_ptr<Endpoint> open(const std::string& title, std::int64_t userData = 0,
                                   std::vector<std::string> properties = {},
                                   EndpointHandlers handlers = {}) {
        EndpointOptions options;
        options.title = title;
        options.userData = userData;
        options.properties = std::move(properties);
        options.handlers = std::move(handlers);
        std::string error;
        auto endpoint = link_.createEndpoint(std::move(options), error);
        EXPECT_TRUE(endpoint) << error;
        return endpoint;
    }

    // Connects a raw socket to the window's file, bypassing the link's own encoding.
    int rawConnect(const std::string& fileName) {
        // SEQPACKET keeps message boundaries, so one send arrives as one whole request. The zeroed
        // address leaves the last byte of sun_path as the terminator after strncpy.
        const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = dir_ + "/" + fileName;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        return fd;
    }

    // Sends one raw packet and returns the decoded reply.
    std::optional<hostwire::Reply> rawRequest(const std::string& fileName,
                                              const std::vector<std::uint8_t>& packet) {
        const int fd = rawConnect(fileName);
        EXPECT_EQ(::send(fd, packet.data(), packet.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(packet.size()));
        pollfd entry{fd, POLLIN, 0};
        std::optional<hostwire::Reply> reply;
        // Waits up to 3 s for the reply. No reply, a closed socket or an undecodable reply all
        // give nullopt.
        if (::poll(&entry, 1, 3000) > 0) {
            std::uint8_t buffer[64];
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got > 0) {
                reply = hostwire::decodeReply(std::span(buffer, static_cast<std::size_t>(got)));
            }
        }
        ::close(fd);
        return reply;
    }

    // A socket file with nobody listening, as a crashed process leaves it.
    void leaveStaleSocket(const std::string& fileName) {
        // Binding creates the socket file, and closing without listen or unlink leaves a file that
        // refuses connections.
        const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = dir_ + "/" + fileName;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }

    std::string dir_;
    UnixHostLink link_{std::string()};
};

TEST_F(HostLinkTest, FindsWindowByExactTitleOnly) {
    const std::string title = "工业数据监控系统...";
    auto host = open(title);
    // Found without a pump, so finding a window does not need the endpoint to answer.
    const auto found = link_.findWindow(title);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->title, title);
    // One dot short, a trailing space, the single ellipsis character and the empty title each
    // differ from the real title, so none may match.
    for (const char* near :
         {"工业数据监控系统..", "工业数据监控系统... ", "工业数据监控系统…", ""}) {
        EXPECT_FALSE(link_.findWindow(near)) << near;
    }
}

TEST_F(HostLinkTest, AnswersUserDataAndProperties) {
    auto host = open("工业数据监控系统...", 0x101, {"Kestrova_SDL_EXE"});
    auto plain = open("plain", -7);
    // Queries are answered on dispatch, so both endpoints need the pump. Property names match
    // case-sensitively, and an unknown title gives no user data.
    Pump pump({host.get(), plain.get()});
    const WindowRef hostRef{"工业数据监控系统..."};
    EXPECT_EQ(link_.userData(hostRef), 0x101);
    EXPECT_EQ(link_.userData(WindowRef{"plain"}), -7);
    EXPECT_TRUE(link_.hasProperty(hostRef, "Kestrova_SDL_EXE"));
    EXPECT_FALSE(link_.hasProperty(hostRef, "kestrova_sdl_exe"));
    EXPECT_FALSE(link_.hasProperty(WindowRef{"plain"}, "Kestrova_SDL_EXE"));
    EXPECT_FALSE(link_.userData(WindowRef{"absent"}));
}

TEST_F(HostLinkTest, CopyDataArrivesWholeAndReturnsHandlerResult) {
    Received received;
    const std::string title = "[通讯数据信息]/100%";  // both escaped characters
    // A trailing zero byte is carried like any other. The largest payload and an empty one also
    // arrive, each returning the handler's 42.
    auto window = open(title, 0, {}, received.handlers(42));
    Pump pump({window.get()});

    const std::string text = "[D0001][Dravensil][<<][0003]:\r\n 01 03 14 \r\n";
    std::vector<std::uint8_t> record(text.begin(), text.end());
    record.push_back(0);
    EXPECT_EQ(link_.sendCopyData(WindowRef{title}, 711211, record), 42);
    const std::vector<std::uint8_t> largest(hostwire::kMaxPayload, 0xA5);
    EXPECT_EQ(link_.sendCopyData(WindowRef{title}, 2024, largest), 42);
    EXPECT_EQ(link_.sendCopyData(WindowRef{title}, 711214, {}), 42);

    // All three sends returned the handler's result, so their records are in place before the lock
    // is taken.
    std::lock_guard guard(received.lock);
    ASSERT_EQ(received.records.size(), 3u);
    EXPECT_EQ(received.records[0].first, 711211u);
    EXPECT_EQ(received.records[0].second, record);
    EXPECT_EQ(received.records[1].second, largest);
    EXPECT_EQ(received.records[2].first, 711214u);
    EXPECT_TRUE(received.records[2].second.empty());
}

TEST_F(HostLinkTest, OversizeCopyDataIsRefusedBySender) {
    Received received;
    auto window = open("w", 0, {}, received.handlers(1));
    Pump pump({window.get()});
    const std::vector<std::uint8_t> tooLarge(hostwire::kMaxPayload + 1, 0);
    // One byte over kMaxPayload is refused before anything is sent, so the handler never runs.
    EXPECT_FALSE(link_.sendCopyData(WindowRef{"w"}, 711211, tooLarge));
    EXPECT_EQ(received.count(), 0u);
}

TEST_F(HostLinkTest, ShowRequestReachesHandler) {
    Received received;
    auto window = open("Dravensil-Driver", 0, {}, received.handlers(0));
    Pump pump({window.get()});
    EXPECT_TRUE(link_.requestShow(WindowRef{"Dravensil-Driver"}));
    // A title no endpoint holds gives false, and the handler ran exactly once.
    EXPECT_FALSE(link_.requestShow(WindowRef{"Dravensil驱动程序"}));
    std::lock_guard guard(received.lock);
    EXPECT_EQ(received.shows, 1);
}

TEST_F(HostLinkTest, SendToHungReceiverGivesUpWithinTimeout) {
    link_ = UnixHostLink(dir_, 300ms);
    Received received;
    // Without a pump the request is never answered. Each of the two calls waits out its 300 ms,
    // 600 ms in all, hence at least 500 ms and well under 3 s.
    auto hung = open("hung", 5, {}, received.handlers(1));  // never dispatched
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(link_.sendCopyData(WindowRef{"hung"}, 711211, bytesOf("x")));
    EXPECT_FALSE(link_.userData(WindowRef{"hung"}));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, 500ms);
    EXPECT_LT(elapsed, 3s);
    EXPECT_TRUE(link_.findWindow("hung"));  // a hung window still exists
}

TEST_F(HostLinkTest, FullBacklogOfHungReceiverDoesNotStallSender) {
    link_ = UnixHostLink(dir_, 300ms);
    auto hung = open("hung");  // never dispatched
    std::vector<int> queued;
    for (int i = 0; i < 200; ++i) {
        // Non-blocking connects queue on a receiver that never accepts, until one fails, which
        // shows the backlog is full. The failed socket is kept too, so it is closed at the end.
        const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = dir_ + "/hung";
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        queued.push_back(fd);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            break;  // the backlog is full
        }
    }
    ASSERT_LT(queued.size(), 200u) << "the receiver's backlog never filled";
    const auto start = std::chrono::steady_clock::now();
    // With the backlog full, the sender must give up within 3 s rather than wait in connect.
    EXPECT_FALSE(link_.sendCopyData(WindowRef{"hung"}, 711211, bytesOf("x")));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    for (const int fd : queued) {
        ::close(fd);
    }
}

TEST_F(HostLinkTest, MalformedRequestsAreAnsweredBadRequestAndReceiverSurvives) {
    Received received;
    auto window = open("w", 0, {}, received.handlers(9));
    Pump pump({window.get()});

    // Magic is at bytes 0 to 3, type at 4 to 7, dwData at 8 to 15 and length at 16 to 19, so byte
    // 16 is the length's low byte. announcedTooLong claims 65537 bytes and sends none.
    // oversizePacket keeps the first 16 bytes of a good header and zero-fills the rest.
    const auto good = *hostwire::encodeRequest(hostwire::RequestType::CopyData, 1, bytesOf("ab"));
    auto wrongMagic = good;
    wrongMagic[0] = 'X';
    auto lengthMismatch = good;
    lengthMismatch[16] = 1;
    auto announcedTooLong = *hostwire::encodeRequest(hostwire::RequestType::CopyData, 1, {});
    announcedTooLong[16] = 0x01;
    announcedTooLong[18] = 0x01;
    std::vector<std::uint8_t> oversizePacket(hostwire::kMaxRequestSize + 1, 0);
    std::copy(good.begin(), good.begin() + 16, oversizePacket.begin());
    oversizePacket[18] = 0x01;  // announces 65536, carries one byte more

    const std::vector<std::pair<const char*, std::vector<std::uint8_t>>> cases{
        {"short header", std::vector<std::uint8_t>(good.begin(), good.begin() + 12)},
        {"wrong magic", wrongMagic},
        {"length disagrees with packet", lengthMismatch},
        {"length above the limit", announcedTooLong},
        {"packet beyond the largest request", oversizePacket},
    };
    // Each malformed packet gets reply status 2, while the well-formed packet of unknown type
    // below gets status 1.
    for (const auto& [what, packet] : cases) {
        const auto reply = rawRequest("w", packet);
        ASSERT_TRUE(reply) << what;
        EXPECT_EQ(reply->status, 2u) << what;
    }

    auto unknownType = good;
    unknownType[4] = 77;
    const auto reply = rawRequest("w", unknownType);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 1u);

    // None of the bad packets reached the handler, and the receiver still answers a proper send.
    EXPECT_EQ(received.count(), 0u);
    EXPECT_EQ(link_.sendCopyData(WindowRef{"w"}, 711212, bytesOf("ok")), 9);
}

TEST_F(HostLinkTest, SilentClientDoesNotBlockOthers) {
    Received received;
    auto window = open("w", 0, {}, received.handlers(3));
    Pump pump({window.get()});
    // A connection that never sends must not hold up dispatch, so a real request still completes
    // within 1 s.
    const int silent = rawConnect("w");  // connects and never sends
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(link_.sendCopyData(WindowRef{"w"}, 711211, bytesOf("x")), 3);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    ::close(silent);
}

TEST_F(HostLinkTest, ManySilentClientsNeverLockOutARequest) {
    Received received;
    auto window = open("w", 0, {}, received.handlers(3));
    Pump pump({window.get()});
    std::vector<int> silent;
    // There are 100 silent connections at first, then 10 more after each request, 200 in all. Each
    // of the 10 requests must still be answered.
    for (int i = 0; i < 100; ++i) {
        silent.push_back(rawConnect("w"));  // connect and never send
    }
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(link_.sendCopyData(WindowRef{"w"}, 711214, bytesOf("x")), 3) << i;
        for (int j = 0; j < 10; ++j) {
            silent.push_back(rawConnect("w"));  // renewed while requests come
        }
    }
    EXPECT_EQ(received.count(), 10u);
    for (const int fd : silent) {
        ::close(fd);
    }
}

TEST_F(HostLinkTest, AClientThatSendsNothingIsDroppedWithinASecond) {
    auto window = open("w");
    Pump pump({window.get()});
    const int silent = rawConnect("w");
    const auto start = std::chrono::steady_clock::now();
    pollfd entry{silent, POLLIN, 0};
    // The receiver's close makes the socket readable, and recv returning 0 means it closed without
    // sending a reply.
    ASSERT_EQ(::poll(&entry, 1, 5000), 1) << "the silent connection was kept";
    char byte = 0;
    EXPECT_EQ(::recv(silent, &byte, 1, MSG_DONTWAIT), 0);  // closed without a reply
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    ::close(silent);
}

TEST_F(HostLinkTest, StaleSocketIsReplacedByNewEndpoint) {
    // A stale file is neither a window nor in the z-order, and a new endpoint with that title
    // takes its path.
    leaveStaleSocket("Dravensil-Driver");
    EXPECT_FALSE(link_.findWindow("Dravensil-Driver"));
    EXPECT_TRUE(link_.windowsInZOrder().empty());

    auto window = open("Dravensil-Driver", 4);
    ASSERT_TRUE(window);
    Pump pump({window.get()});
    EXPECT_EQ(link_.userData(WindowRef{"Dravensil-Driver"}), 4);
}

TEST_F(HostLinkTest, LiveTitleOrForeignFileIsNotTakenOver) {
    auto first = open("Dravensil-Driver", 1);
    EndpointOptions duplicate;
    duplicate.title = "Dravensil-Driver";
    std::string error;
    // A live endpoint's title is refused as "already open", and a regular file of that name as
    // "not a socket". The file is left in place, and the first endpoint still answers.
    EXPECT_FALSE(link_.createEndpoint(duplicate, error));
    EXPECT_NE(error.find("already open"), std::string::npos) << error;

    std::ofstream(dir_ + "/notes") << "keep";
    EndpointOptions onFile;
    onFile.title = "notes";
    EXPECT_FALSE(link_.createEndpoint(onFile, error));
    EXPECT_NE(error.find("not a socket"), std::string::npos) << error;
    EXPECT_TRUE(fs::is_regular_file(dir_ + "/notes"));

    Pump pump({first.get()});
    EXPECT_EQ(link_.userData(WindowRef{"Dravensil-Driver"}), 1);
}

TEST_F(HostLinkTest, ZOrderFollowsCreationAndSkipsDeadWindows) {
    // Windows are listed in creation order, not by name, so c comes before a/x. The stale socket
    // and the plain file are skipped although their names sort first.
    auto c = open("c");
    auto a = open("a/x");
    auto b = open("b");
    leaveStaleSocket("0-stale");
    std::ofstream(dir_ + "/0-file") << "not a window";

    std::vector<std::string> titles;
    for (const auto& w : link_.windowsInZOrder()) {
        titles.push_back(w.title);
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"c", "a/x", "b"}));

    // Destroying an endpoint drops it from the listing.
    a.reset();
    titles.clear();
    for (const auto& w : link_.windowsInZOrder()) {
        titles.push_back(w.title);
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"c", "b"}));
}

TEST_F(HostLinkTest, WindowIsGoneWithItsEndpoint) {
    auto window = open("[Communications data information]......");
    const WindowRef ref{"[Communications data information]......"};
    EXPECT_TRUE(link_.isWindow(ref));
    // Destroying the endpoint removes its socket file and with it the window. The title has no '/'
    // or '%', so the file name equals the title.
    window.reset();
    EXPECT_FALSE(link_.isWindow(ref));
    EXPECT_FALSE(link_.findWindow(ref.title));
    EXPECT_FALSE(link_.sendCopyData(ref, 711211, bytesOf("x")));
    EXPECT_FALSE(fs::exists(dir_ + "/" + ref.title));
}

TEST_F(HostLinkTest, EndpointLeavesSuccessorsSocketAlone) {
    auto old = open("w", 1);
    // The successor binds a new file at the same path after the old file is removed. Destroying
    // the old endpoint must leave that file alone.
    fs::remove(dir_ + "/w");
    auto successor = open("w", 2);
    old.reset();
    Pump pump({successor.get()});
    EXPECT_EQ(link_.userData(WindowRef{"w"}), 2);
}

TEST_F(HostLinkTest, RuntimeDirectoryIsCreatedPrivate) {
    const std::string sub = dir_ + "/runtime";
    // The link creates the missing directory with mode 0700 by the time the first endpoint is
    // open.
    link_ = UnixHostLink(sub, 2000ms);
    auto window = open("w");
    struct stat st {};
    ASSERT_EQ(::stat(sub.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(HostLinkTest, DirectoryOpenToOthersIsRefused) {
    const std::string sub = dir_ + "/shared";
    ASSERT_EQ(::mkdir(sub.c_str(), 0700), 0);
    // chmod sets exactly 0755 whatever the umask did to mkdir. A directory others can read is
    // refused, and the error names both its mode and its path.
    ASSERT_EQ(::chmod(sub.c_str(), 0755), 0);
    link_ = UnixHostLink(sub, 2000ms);
    EndpointOptions options;
    options.title = "w";
    std::string error;
    EXPECT_FALSE(link_.createEndpoint(options, error));
    EXPECT_NE(error.find("0755"), std::string::npos) << error;
    EXPECT_NE(error.find(sub), std::string::npos) << error;
}

TEST_F(HostLinkTest, UnusableTitlesAreRefused) {
    // Empty, "." and ".." cannot name a socket file of their own, and 120 characters cannot fit in
    // sun_path together with the directory.
    for (const std::string& title :
         std::vector<std::string>{"", ".", "..", std::string(120, 'x')}) {
        EndpointOptions options;
        options.title = title;
        std::string error;
        EXPECT_FALSE(link_.createEndpoint(options, error)) << title;
        EXPECT_FALSE(error.empty());
        EXPECT_FALSE(link_.findWindow(title));
    }
}

TEST(HostLinkDirectory, EnvironmentChoosesDirectory) {
    // Both variables are saved and restored at the end, since setenv and unsetenv change the
    // environment for the rest of the run.
    const auto keep = [](const char* name) {
        const char* v = std::getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    };
    const auto restore = [](const char* name, const std::optional<std::string>& v) {
        if (v) {
            ::setenv(name, v->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    };
    const auto explicitDir = keep("KESTROVA_RUNTIME_DIR");
    const auto xdg = keep("XDG_RUNTIME_DIR");

    ::setenv("KESTROVA_RUNTIME_DIR", "/srv/k", 1);
    ::setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
    // The explicit directory variable is used as it stands. Without it, the XDG runtime directory
    // gets "/kestrova" appended. Without either, a /tmp directory named with the effective user id
    // is used.
    EXPECT_EQ(UnixHostLink::defaultDirectory(), "/srv/k");
    ::unsetenv("KESTROVA_RUNTIME_DIR");
    EXPECT_EQ(UnixHostLink::defaultDirectory(), "/run/user/1000/kestrova");
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(UnixHostLink::defaultDirectory(), "/tmp/kestrova-" + std::to_string(::geteuid()));

    restore("KESTROVA_RUNTIME_DIR", explicitDir);
    restore("XDG_RUNTIME_DIR", xdg);
}

}  // namespace
}  // namespace dravensil
