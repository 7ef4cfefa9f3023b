// Host windows as Unix-domain SOCK_SEQPACKET endpoints in one private directory. A window is the
// socket bound at <dir>/<encoded title>; every operation on it is one connection carrying one
// request packet and one reply packet, bounded in time on the sender's side.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <system_error>
#include <tuple>
#include <utility>

#include "platform/HostLink.h"
#include "platform/HostLinkWire.h"
#include "platform/posix/UnixHostLink.h"

namespace dravensil {
namespace {

using SteadyClock = std::chrono::steady_clock;
namespace wire = hostwire;

// A connection that sent no request is dropped after this long: a sender sends its request
// right after connecting, so only a stuck or hostile client takes longer.
constexpr std::chrono::milliseconds kPendingLimit{1000};
// At most this many accepted connections wait for their request at one time; a newcomer beyond
// that takes the place of the one that has waited longest.
constexpr std::size_t kMaxPending = 64;
constexpr int kListenBacklog = 64;

std::string errnoText(int error) {
    return std::generic_category().message(error);
}

// Owns one file descriptor.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

private:
    int fd_ = -1;
};

// Titles that cannot name a socket file in the directory.
bool validTitle(std::string_view title) {
    return !title.empty() && title != "." && title != ".." &&
           title.find('\0') == std::string_view::npos;
}

std::string socketPath(const std::string& dir, std::string_view title) {
    return dir + "/" + wire::encodeTitle(title);
}

// The socket address of a title; nullopt when the title is unusable or the path too long.
std::optional<sockaddr_un> socketAddress(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) {
        return std::nullopt;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

// Empty when the directory may be used: a real directory of this user, closed to everyone else.
std::string checkDirectory(const std::string& dir) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) {
        return "host-link directory " + dir + ": " + errnoText(errno);
    }
    if (!S_ISDIR(st.st_mode)) {
        return "host-link directory " + dir + " is not a directory";
    }
    if (st.st_uid != ::geteuid()) {
        return "host-link directory " + dir + " belongs to another user (uid " +
               std::to_string(st.st_uid) + ")";
    }
    if ((st.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        return "host-link directory " + dir + " is open to group or others (mode " + mode +
               "); it must be 0700";
    }
    return {};
}

// Creates the directory (mode 0700) when it is missing, then checks it.
std::string prepareDirectory(const std::string& dir) {
    if (::mkdir(dir.c_str(), 0700) == 0) {
        ::chmod(dir.c_str(), 0700);
    } else if (errno != EEXIST) {
        return "cannot create host-link directory " + dir + ": " + errnoText(errno);
    }
    return checkDirectory(dir);
}

int millisecondsLeft(SteadyClock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, 1 << 30));
}

// Waits until the descriptor is ready for the events or the deadline passes.
bool waitReady(int fd, short events, SteadyClock::time_point deadline) {
    for (;;) {
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, millisecondsLeft(deadline));
        if (ready > 0) {
            return true;
        }
        if (ready == 0 || errno != EINTR) {
            return false;
        }
    }
}

// A socket connected to the window of this title, or an invalid Fd. The connect waits for room
// in a busy receiver's backlog at most until the deadline.
Fd connectTo(const std::string& dir, std::string_view title, SteadyClock::time_point deadline) {
    if (!validTitle(title) || !checkDirectory(dir).empty()) {
        return {};
    }
    const auto address = socketAddress(socketPath(dir, title));
    if (!address) {
        return {};
    }
    Fd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!fd.valid()) {
        return {};
    }
    const int leftMs = std::max(1, millisecondsLeft(deadline));
    timeval limit{leftMs / 1000, static_cast<suseconds_t>((leftMs % 1000) * 1000)};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    for (;;) {
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) ==
            0) {
            return fd;
        }
        if (errno == EISCONN) {
            return fd;
        }
        if (errno != EINTR || millisecondsLeft(deadline) == 0) {
            return {};
        }
    }
}

// One request and its reply; nullopt when the window is missing or did not answer in time.
// found (when given) tells whether the window was there to connect to.
std::optional<wire::Reply> exchange(const std::string& dir, std::string_view title,
                                    wire::RequestType type, std::uint64_t dwData,
                                    std::span<const std::uint8_t> payload,
                                    std::chrono::milliseconds timeout, bool* found = nullptr) {
    const auto deadline = SteadyClock::now() + timeout;
    const auto packet = wire::encodeRequest(type, dwData, payload);
    if (!packet) {
        return std::nullopt;
    }
    Fd fd = connectTo(dir, title, deadline);
    if (found != nullptr) {
        *found = fd.valid();
    }
    if (!fd.valid()) {
        return std::nullopt;
    }
    for (;;) {
        if (::send(fd.get(), packet->data(), packet->size(), MSG_DONTWAIT | MSG_NOSIGNAL) >= 0) {
            break;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN || !waitReady(fd.get(), POLLOUT, deadline)) {
            return std::nullopt;
        }
    }
    std::array<std::uint8_t, wire::kReplySize + 1> buffer{};
    for (;;) {
        if (!waitReady(fd.get(), POLLIN, deadline)) {
            return std::nullopt;
        }
        const ssize_t got = ::recv(fd.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (got > 0) {
            return wire::decodeReply(std::span(buffer.data(), static_cast<std::size_t>(got)));
        }
        if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
            return std::nullopt;
        }
    }
}

std::optional<std::int64_t> handledResult(const std::optional<wire::Reply>& reply) {
    if (!reply || reply->status != static_cast<std::uint32_t>(wire::ReplyStatus::Handled)) {
        return std::nullopt;
    }
    return reply->result;
}

std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Holds the directory's advisory lock while a socket file is replaced or removed, so that two
// processes binding the same title cannot remove each other's fresh socket.
class DirectoryLock {
public:
    explicit DirectoryLock(const std::string& dir)
        : fd_(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (fd_.valid()) {
            while (::flock(fd_.get(), LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }

private:
    Fd fd_;
};

// Stamps the socket file with the fine-grained clock: the file system's own timestamps are
// coarse, and creation order must survive endpoints made within the same tick.
void stampCreationTime(const std::string& path) {
    timespec times[2]{};
    times[0].tv_nsec = UTIME_OMIT;
    ::clock_gettime(CLOCK_REALTIME, &times[1]);
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

class UnixEndpoint final : public Endpoint {
public:
    UnixEndpoint(EndpointOptions options, std::string dir, std::string path, Fd listener, Fd epoll,
                 Fd timer, dev_t device, ino_t inode)
        : options_(std::move(options)),
          dir_(std::move(dir)),
          path_(std::move(path)),
          listener_(std::move(listener)),
          epoll_(std::move(epoll)),
          timer_(std::move(timer)),
          device_(device),
          inode_(inode),
          buffer_(wire::kMaxRequestSize + 1) {}

    ~UnixEndpoint() override {
        for (auto& [fd, since] : pending_) {
            ::close(fd);
        }
        DirectoryLock lock(dir_);
        struct stat st {};
        if (::lstat(path_.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_) {
            ::unlink(path_.c_str());
        }
    }

    int pollFd() const override { return epoll_.get(); }

    void dispatch() override {
        dropExpired();
        std::array<epoll_event, 32> events{};
        // Bounded so that a flood of clients cannot keep the caller here for ever; whatever is
        // left keeps the descriptor readable for the next call.
        for (int round = 0; round < 64; ++round) {
            const int count =
                ::epoll_wait(epoll_.get(), events.data(), static_cast<int>(events.size()), 0);
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count <= 0) {
                break;
            }
            for (int i = 0; i < count; ++i) {
                const int fd = events[static_cast<std::size_t>(i)].data.fd;
                if (fd == listener_.get()) {
                    acceptWaiting();
                } else if (fd == timer_.get()) {
                    std::uint64_t expirations = 0;
                    [[maybe_unused]] const auto ignored =
                        ::read(timer_.get(), &expirations, sizeof expirations);
                    dropExpired();
                } else if (pending_.contains(fd)) {
                    serve(fd, true);
                }
            }
        }
        armTimer();
    }

private:
    void acceptWaiting() {
        for (;;) {
            const int fd =
                ::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED) {
                    continue;
                }
                return;
            }
            if (pending_.size() >= kMaxPending) {
                serve(longestWaiting(), false);
            }
            epoll_event event{};
            event.events = EPOLLIN;
            event.data.fd = fd;
            if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &event) != 0) {
                ::close(fd);
                continue;
            }
            pending_.emplace(fd, SteadyClock::now());
        }
    }

    int longestWaiting() const {
        return std::min_element(pending_.begin(), pending_.end(),
                                [](const auto& a, const auto& b) { return a.second < b.second; })
            ->first;
    }

    // Gives up the connections that waited too long for their request (a request that has come
    // meanwhile is still answered).
    void dropExpired() {
        const auto now = SteadyClock::now();
        for (auto it = pending_.begin(); it != pending_.end();) {
            const auto [fd, since] = *it;
            ++it;
            if (now - since >= kPendingLimit) {
                serve(fd, false);
            }
        }
    }

    // Makes the poll descriptor readable when the connection that has waited longest is due to
    // be dropped, so that it is dropped even when nothing else happens.
    void armTimer() {
        itimerspec when{};
        if (!pending_.empty()) {
            const auto due = pending_.at(longestWaiting()) + kPendingLimit;
            const auto left = std::max(std::chrono::nanoseconds(1),
                                       std::chrono::nanoseconds(due - SteadyClock::now()));
            when.it_value.tv_sec = static_cast<time_t>(left.count() / 1000000000);
            when.it_value.tv_nsec = static_cast<long>(left.count() % 1000000000);
        }
        ::timerfd_settime(timer_.get(), 0, &when, nullptr);
    }

    // Reads the connection's one request packet, answers it and closes the connection. When no
    // request has come yet the connection waits for it if it may, and is closed otherwise.
    void serve(int fd, bool mayWait) {
        iovec part{buffer_.data(), buffer_.size()};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        ssize_t got = -1;
        do {
            got = ::recvmsg(fd, &message, MSG_DONTWAIT);
        } while (got < 0 && errno == EINTR);
        if (got < 0 && errno == EAGAIN && mayWait) {
            return;
        }
        if (got <= 0) {
            // The peer closed without a request: a find or is-window probe.
            finish(fd);
            return;
        }
        wire::Reply reply{static_cast<std::uint32_t>(wire::ReplyStatus::BadRequest), 0};
        if ((message.msg_flags & MSG_TRUNC) == 0) {
            if (const auto request =
                    wire::decodeRequest(std::span(buffer_.data(), static_cast<std::size_t>(got)))) {
                reply = handle(*request);
            }
        }
        const auto bytes = wire::encodeReply(reply);
        ::send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        finish(fd);
    }

    wire::Reply handle(const wire::Request& request) {
        wire::Reply reply{static_cast<std::uint32_t>(wire::ReplyStatus::Handled), 0};
        switch (static_cast<wire::RequestType>(request.type)) {
            case wire::RequestType::CopyData:
                if (options_.handlers.copyData) {
                    reply.result = options_.handlers.copyData(request.dwData, request.payload);
                }
                break;
            case wire::RequestType::ReadUserData:
                reply.result = options_.userData;
                break;
            case wire::RequestType::HasProperty: {
                const std::string name(request.payload.begin(), request.payload.end());
                reply.result = std::find(options_.properties.begin(), options_.properties.end(),
                                         name) != options_.properties.end();
                break;
            }
            case wire::RequestType::Show:
                if (options_.handlers.show) {
                    options_.handlers.show();
                }
                break;
            case wire::RequestType::Ping:
                break;
            default:
                reply.status = static_cast<std::uint32_t>(wire::ReplyStatus::UnknownType);
                break;
        }
        return reply;
    }

    void finish(int fd) {
        ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, fd, nullptr);
        ::close(fd);
        pending_.erase(fd);
    }

    EndpointOptions options_;
    std::string dir_;
    std::string path_;
    Fd listener_;
    Fd epoll_;
    Fd timer_;      // fires when the longest waiting connection is due to be dropped
    dev_t device_;  // identity of our socket file, so that the destructor
    ino_t inode_;   // never removes a successor's
    std::map<int, SteadyClock::time_point> pending_;  // accepted, request not yet read
    std::vector<std::uint8_t> buffer_;                // one request packet plus one byte
};

// Outcome of probing a socket file that is in the way of a bind.
enum class Occupant { Live, Stale, Unknown };

Occupant probe(const sockaddr_un& address) {
    Fd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.valid()) {
        return Occupant::Unknown;
    }
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ||
        errno == EAGAIN) {
        return Occupant::Live;
    }
    return errno == ECONNREFUSED ? Occupant::Stale : Occupant::Unknown;
}

}  // namespace

UnixHostLink::UnixHostLink() : UnixHostLink(defaultDirectory()) {}

UnixHostLink::~UnixHostLink() = default;
UnixHostLink::UnixHostLink(UnixHostLink&&) noexcept = default;
UnixHostLink& UnixHostLink::operator=(UnixHostLink&&) noexcept = default;

UnixHostLink::UnixHostLink(std::string directory, std::chrono::milliseconds replyTimeout)
    : dir_(std::move(directory)), replyTimeout_(replyTimeout) {}

std::string UnixHostLink::defaultDirectory() {
    if (const char* explicitDir = std::getenv("KESTROVA_RUNTIME_DIR");
        explicitDir != nullptr && *explicitDir != '\0') {
        return explicitDir;
    }
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        runtime != nullptr && *runtime != '\0') {
        return std::string(runtime) + "/kestrova";
    }
    return "/tmp/kestrova-" + std::to_string(::geteuid());
}

std::optional<WindowRef> UnixHostLink::findWindow(std::string_view title) {
    if (!connectTo(dir_, title, SteadyClock::now() + replyTimeout_).valid()) {
        return std::nullopt;
    }
    return WindowRef{std::string(title)};
}

bool UnixHostLink::isWindow(const WindowRef& window) {
    return connectTo(dir_, window.title, SteadyClock::now() + replyTimeout_).valid();
}

std::optional<std::int64_t> UnixHostLink::userData(const WindowRef& window) {
    return handledResult(
        exchange(dir_, window.title, wire::RequestType::ReadUserData, 0, {}, replyTimeout_));
}

std::optional<std::int64_t> UnixHostLink::sendCopyData(const WindowRef& window,
                                                       std::uint64_t dwData,
                                                       std::span<const std::uint8_t> bytes) {
    return handledResult(
        exchange(dir_, window.title, wire::RequestType::CopyData, dwData, bytes, replyTimeout_));
}

bool UnixHostLink::sendCopyDataTo(std::string_view title, std::uint64_t dwData,
                                  std::span<const std::uint8_t> bytes) {
    bool found = false;
    exchange(dir_, title, wire::RequestType::CopyData, dwData, bytes, replyTimeout_, &found);
    return found;
}

bool UnixHostLink::requestShow(const WindowRef& window) {
    return handledResult(
               exchange(dir_, window.title, wire::RequestType::Show, 0, {}, replyTimeout_))
        .has_value();
}

bool UnixHostLink::hasProperty(const WindowRef& window, std::string_view name) {
    const auto result = handledResult(exchange(dir_, window.title, wire::RequestType::HasProperty,
                                               0, bytesOf(name), replyTimeout_));
    return result.value_or(0) != 0;
}

std::vector<WindowRef> UnixHostLink::windowsInZOrder() {
    std::vector<WindowRef> windows;
    if (!checkDirectory(dir_).empty()) {
        return windows;
    }
    DIR* listing = ::opendir(dir_.c_str());
    if (listing == nullptr) {
        return windows;
    }
    struct Entry {
        timespec modified;
        std::string name;
    };
    std::vector<Entry> entries;
    while (const dirent* item = ::readdir(listing)) {
        struct stat st {};
        if (::fstatat(::dirfd(listing), item->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISSOCK(st.st_mode)) {
            entries.push_back({st.st_mtim, item->d_name});
        }
    }
    ::closedir(listing);
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return std::tie(a.modified.tv_sec, a.modified.tv_nsec, a.name) <
               std::tie(b.modified.tv_sec, b.modified.tv_nsec, b.name);
    });
    for (const Entry& entry : entries) {
        std::string title = wire::decodeTitle(entry.name);
        // A name this link would not have written, or a socket nobody listens on, is no window.
        if (wire::encodeTitle(title) == entry.name && isWindow(WindowRef{title})) {
            windows.push_back(WindowRef{std::move(title)});
        }
    }
    return windows;
}

std::unique_ptr<Endpoint> UnixHostLink::createEndpoint(EndpointOptions options,
                                                       std::string& error) {
    if (!validTitle(options.title)) {
        error = "invalid window title \"" + options.title + "\"";
        return nullptr;
    }
    error = prepareDirectory(dir_);
    if (!error.empty()) {
        return nullptr;
    }
    const std::string path = socketPath(dir_, options.title);
    const auto address = socketAddress(path);
    if (!address) {
        error = "window title too long for a socket path: " + path;
        return nullptr;
    }
    DirectoryLock lock(dir_);
    Fd listener(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!listener.valid()) {
        error = "cannot create a socket for window \"" + options.title + "\": " + errnoText(errno);
        return nullptr;
    }
    const auto* raw = reinterpret_cast<const sockaddr*>(&*address);
    if (::bind(listener.get(), raw, sizeof *address) != 0) {
        if (errno != EADDRINUSE) {
            error = "cannot bind " + path + ": " + errnoText(errno);
            return nullptr;
        }
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && !S_ISSOCK(st.st_mode)) {
            error = path + " exists and is not a socket; not replacing it";
            return nullptr;
        }
        switch (probe(*address)) {
            case Occupant::Live:
                error = "a window titled \"" + options.title + "\" is already open (" + path + ")";
                return nullptr;
            case Occupant::Unknown:
                error = "cannot tell whether " + path + " is in use: " + errnoText(errno);
                return nullptr;
            case Occupant::Stale:
                break;
        }
        if ((::unlink(path.c_str()) != 0 && errno != ENOENT) ||
            ::bind(listener.get(), raw, sizeof *address) != 0) {
            error = "cannot replace stale socket " + path + ": " + errnoText(errno);
            return nullptr;
        }
    }
    stampCreationTime(path);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || ::listen(listener.get(), kListenBacklog) != 0) {
        error = "cannot listen on " + path + ": " + errnoText(errno);
        ::unlink(path.c_str());
        return nullptr;
    }
    Fd epoll(::epoll_create1(EPOLL_CLOEXEC));
    Fd timer(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
    const auto watch = [&epoll](const Fd& fd) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = fd.get();
        return ::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, fd.get(), &event) == 0;
    };
    if (!epoll.valid() || !timer.valid() || !watch(listener) || !watch(timer)) {
        error = "cannot watch " + path + ": " + errnoText(errno);
        ::unlink(path.c_str());
        return nullptr;
    }
    return std::make_unique<UnixEndpoint>(std::move(options), dir_, path, std::move(listener),
                                          std::move(epoll), std::move(timer), st.st_dev, st.st_ino);
}

}  // namespace dravensil
