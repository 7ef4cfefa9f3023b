// A window of one's own: the socket bound at its title, taking one request per connection and
// answering it, with connections that send nothing dropped so that none can hold up the others.
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/HostLink.h"
#include "platform/HostLinkWire.h"
#include "platform/posix/HostLinkDirectory.h"
#include "platform/posix/UniqueFd.h"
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

class UnixEndpoint final : public Endpoint {
public:
    UnixEndpoint(EndpointOptions options, std::string dir, hostdir::BoundWindow window,
                 UniqueFd epoll, UniqueFd timer)
        : options_(std::move(options)),
          dir_(std::move(dir)),
          window_(std::move(window)),
          epoll_(std::move(epoll)),
          timer_(std::move(timer)),
          buffer_(wire::kMaxRequestSize + 1) {}

    ~UnixEndpoint() override {
        pending_.clear();
        hostdir::removeWindowFile(dir_, window_.path, window_.device, window_.inode);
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
                if (fd == window_.listener.get()) {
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
    // An accepted connection waiting for its request.
    struct Pending {
        UniqueFd connection;
        SteadyClock::time_point since;
    };

    void acceptWaiting() {
        for (;;) {
            UniqueFd connection(
                ::accept4(window_.listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
            if (!connection) {
                if (errno == EINTR || errno == ECONNABORTED) {
                    continue;
                }
                return;
            }
            if (pending_.size() >= kMaxPending) {
                serve(longestWaiting(), false);
            }
            const int fd = connection.get();
            epoll_event event{};
            event.events = EPOLLIN;
            event.data.fd = fd;
            if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &event) != 0) {
                continue;
            }
            pending_.emplace(fd, Pending{std::move(connection), SteadyClock::now()});
        }
    }

    int longestWaiting() const {
        return std::min_element(
                   pending_.begin(), pending_.end(),
                   [](const auto& a, const auto& b) { return a.second.since < b.second.since; })
            ->first;
    }

    // Gives up the connections that waited too long for their request (a request that has come
    // meanwhile is still answered).
    void dropExpired() {
        const auto now = SteadyClock::now();
        for (auto it = pending_.begin(); it != pending_.end();) {
            const int fd = it->first;
            const auto since = it->second.since;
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
            const auto due = pending_.at(longestWaiting()).since + kPendingLimit;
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

    // Stops watching the connection and closes it.
    void finish(int fd) {
        ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, fd, nullptr);
        pending_.erase(fd);
    }

    EndpointOptions options_;
    std::string dir_;
    hostdir::BoundWindow window_;
    UniqueFd epoll_;
    UniqueFd timer_;                    // fires when the longest waiting connection is due
    std::map<int, Pending> pending_;    // by descriptor
    std::vector<std::uint8_t> buffer_;  // one request packet plus one byte
};

}  // namespace

std::unique_ptr<Endpoint> UnixHostLink::createEndpoint(EndpointOptions options,
                                                       std::string& error) {
    if (!hostdir::validTitle(options.title)) {
        error = "invalid window title \"" + options.title + "\"";
        return nullptr;
    }
    error = hostdir::prepareDirectory(dir_);
    if (!error.empty()) {
        return nullptr;
    }
    std::optional<hostdir::BoundWindow> window =
        hostdir::bindWindow(dir_, options.title, kListenBacklog, error);
    if (!window) {
        return nullptr;
    }
    UniqueFd epoll(::epoll_create1(EPOLL_CLOEXEC));
    UniqueFd timer(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
    const auto watch = [&epoll](const UniqueFd& fd) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = fd.get();
        return ::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, fd.get(), &event) == 0;
    };
    if (!epoll || !timer || !watch(window->listener) || !watch(timer)) {
        error = "cannot watch " + window->path + ": " + hostdir::errnoText(errno);
        hostdir::removeWindowFile(dir_, window->path, window->device, window->inode);
        return nullptr;
    }
    return std::make_unique<UnixEndpoint>(std::move(options), dir_, std::move(*window),
                                          std::move(epoll), std::move(timer));
}

}  // namespace dravensil
