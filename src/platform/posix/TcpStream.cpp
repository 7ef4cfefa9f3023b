/*
 * Opens and drives a non-blocking TCP socket. connect tries each address in turn against one
 * shared deadline, and receive never waits. Waits go through waitFdReady with an absolute
 * monotonic deadline, and sendAll loops over partial sends, waiting for room when the socket
 * buffer is full.
 */
#include "platform/posix/TcpStream.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/posix/FdWait.h"
#include "platform/posix/UniqueFd.h"

namespace dravensil {

namespace {

// One attempt; the connected socket, or none with errorCode set.
UniqueFd connectOne(const SocketAddress& address, std::uint64_t deadlineMs, int& errorCode) {
    UniqueFd connection(
        ::socket(address.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!connection) {
        errorCode = errno;
        return connection;
    }
    const int fd = connection.get();
    // A non-blocking connect usually reports EINPROGRESS. The socket becoming writable ends the
    // wait, and SO_ERROR then gives the outcome, such as ECONNREFUSED.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address.storage), address.length) != 0) {
        if (errno != EINPROGRESS) {
            errorCode = errno;
            return {};
        }
        if (!waitFdReady(fd, POLLOUT, deadlineMs)) {
            errorCode = ETIMEDOUT;
            return {};
        }
        int result = 0;
        socklen_t length = sizeof result;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &result, &length) != 0 || result != 0) {
            errorCode = result != 0 ? result : errno;
            return {};
        }
    }
    // The results are ignored: a failure leaves the option off but the connection usable.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    return connection;
}

}  // namespace

std::optional<TcpStream> TcpStream::connect(const std::vector<SocketAddress>& addresses,
                                            std::uint32_t timeoutMs, int& errorCode) {
    // One deadline covers every attempt, and errorCode keeps the last attempt's errno. An empty
    // address list returns nullopt with ETIMEDOUT.
    const std::uint64_t deadline = monotonicNowMs() + timeoutMs;
    errorCode = ETIMEDOUT;
    for (const SocketAddress& address : addresses) {
        if (monotonicNowMs() >= deadline) {
            errorCode = ETIMEDOUT;
            break;
        }
        UniqueFd connection = connectOne(address, deadline, errorCode);
        if (connection) {
            errorCode = 0;
            return TcpStream(std::move(connection));
        }
    }
    return std::nullopt;
}

int TcpStream::receive(std::uint8_t* buffer, std::size_t capacity) {
    for (;;) {
        const ssize_t got = ::recv(fd_.get(), buffer, capacity, MSG_DONTWAIT);
        if (got > 0) {
            return static_cast<int>(got);
        }
        if (got == 0) {
            // A return of 0 with room to fill means the peer closed the connection; only a zero
            // capacity returns 0 here.
            return capacity == 0 ? 0 : -1;
        }
        if (errno == EINTR) {
            continue;
        }
        // Nothing waiting is 0; any other error is -1.
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
}

bool TcpStream::waitReadable(std::uint64_t deadlineMs) {
    return waitFdReady(fd_.get(), POLLIN, deadlineMs);
}

bool TcpStream::sendAll(const std::uint8_t* data, std::size_t n, std::uint64_t deadlineMs) {
    std::size_t sent = 0;
    while (sent < n) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE.
        const ssize_t put = ::send(fd_.get(), data + sent, n - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (put > 0) {
            sent += static_cast<std::size_t>(put);
            continue;
        }
        if (put < 0 && errno == EINTR) {
            continue;
        }
        // Socket buffer full: waits for room until the deadline.
        if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitFdReady(fd_.get(), POLLOUT, deadlineMs)) {
                return false;
            }
            continue;
        }
        // A send of 0 bytes or any other error ends the attempt.
        return false;
    }
    return true;
}

}  // namespace dravensil
