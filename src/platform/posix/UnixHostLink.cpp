// The sender's side of the host link: finding a window, sending it a request and waiting for the
// reply. Every operation is one connection carrying one request packet and one reply packet,
// bounded in time; a connection is never kept without a request in flight.
#include "platform/posix/UnixHostLink.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

#include "platform/HostLinkWire.h"
#include "platform/posix/HostLinkDirectory.h"
#include "platform/posix/UniqueFd.h"

namespace dravensil {
namespace {

using SteadyClock = std::chrono::steady_clock;
namespace wire = hostwire;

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

// A socket connected to the window of this title, or none. The connect waits for room in a busy
// receiver's backlog at most until the deadline.
UniqueFd connectTo(const std::string& dir, std::string_view title,
                   SteadyClock::time_point deadline) {
    if (!hostdir::validTitle(title) || !hostdir::checkDirectory(dir).empty()) {
        return {};
    }
    const auto address = hostdir::socketAddress(hostdir::socketPath(dir, title));
    if (!address) {
        return {};
    }
    UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!fd) {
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

// Whether the window of this title takes a connection now; the connection is closed at once,
// having carried nothing.
bool connects(const std::string& dir, std::string_view title, std::chrono::milliseconds timeout) {
    return static_cast<bool>(connectTo(dir, title, SteadyClock::now() + timeout));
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
    const UniqueFd fd = connectTo(dir, title, deadline);
    if (found != nullptr) {
        *found = static_cast<bool>(fd);
    }
    if (!fd) {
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

}  // namespace

UnixHostLink::UnixHostLink() : UnixHostLink(defaultDirectory()) {}

UnixHostLink::UnixHostLink(std::string directory, std::chrono::milliseconds replyTimeout)
    : dir_(std::move(directory)), replyTimeout_(replyTimeout) {}

std::string UnixHostLink::defaultDirectory() {
    return hostdir::defaultDirectory();
}

std::optional<WindowRef> UnixHostLink::findWindow(std::string_view title) {
    if (!connects(dir_, title, replyTimeout_)) {
        return std::nullopt;
    }
    return WindowRef{std::string(title)};
}

bool UnixHostLink::isWindow(const WindowRef& window) {
    return connects(dir_, window.title, replyTimeout_);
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
    for (std::string& title : hostdir::titlesInZOrder(dir_)) {
        // A socket file nobody listens on is no window.
        if (connects(dir_, title, replyTimeout_)) {
            windows.push_back(WindowRef{std::move(title)});
        }
    }
    return windows;
}

}  // namespace dravensil
