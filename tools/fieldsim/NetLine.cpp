/*
 * Serves one simulated line over a TCP listener, as raw bytes or as Telnet with COM port control.
 * The constructor binds the listener, and accept takes a single client and resets its Telnet
 * state. receive drains what the client sent, handing line data to the caller and passing each
 * Telnet command to answer. Replies go out through sendRaw, which gives up when the client is gone
 * or stopFd turns readable. Line settings live under lock_, since lineText may read them from
 * another thread.
 */
#include "NetLine.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/ComPortControl.h"
#include "platform/posix/PortUrl.h"

namespace fieldsim {
namespace {

namespace telnet = dravensil::telnet;
namespace comport = dravensil::comport;

// One policy, the server side of a serial line, is used for every option negotiation answer.
const telnet::Policy kServerPolicy = telnet::serialLinePolicy(telnet::Role::Server);

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// ADDRESS:PORT of the peer of a connected socket ("?" when it cannot be told).
std::string peerName(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return "?";
    }
    std::array<char, NI_MAXHOST> host{};
    std::array<char, NI_MAXSERV> port{};
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, host.data(), host.size(),
                      port.data(), port.size(), NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
        return "?";
    }
    // IPv6 hosts are bracketed so the port stays separable: ::1 on port 40312 shows as
    // "[::1]:40312".
    const std::string shown = address.ss_family == AF_INET6 ? "[" + std::string(host.data()) + "]"
                                                            : std::string(host.data());
    return shown + ":" + port.data();
}

}  // namespace

NetLine::NetLine(const std::string& url, int dropSilentSeconds)
    : dropSilentSeconds_(dropSilentSeconds) {
    std::string error;
    const auto parsed = dravensil::parsePortUrl(url, error, true);
    if (!parsed) {
        throw std::runtime_error("listen '" + url + "': " + error);
    }
    // Only the rfc2217 scheme turns Telnet on; any other scheme the parser accepts serves raw
    // bytes.
    telnet_ = parsed->scheme == dravensil::PortScheme::Rfc2217;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // The numeric flags mean no name lookup is ever done, and AI_PASSIVE marks the address as one
    // to bind.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
    addrinfo* found = nullptr;
    if (::getaddrinfo(parsed->host.c_str(), std::to_string(parsed->port).c_str(), &hints, &found) !=
            0 ||
        found == nullptr) {
        throw std::runtime_error("listen '" + url + "': the host must be a numeric address");
    }
    // A failed socket leaves a negative descriptor, which the bound test below catches before bind
    // is tried.
    listener_ = UniqueFd(::socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    const int on = 1;
    ::setsockopt(listener_.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const bool bound = listener_.get() >= 0 &&
                       ::bind(listener_.get(), found->ai_addr, found->ai_addrlen) == 0 &&
                       ::listen(listener_.get(), 4) == 0;
    ::freeaddrinfo(found);
    if (!bound) {
        fail("listen " + url);
    }
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        fail("getsockname");
    }
    const std::uint16_t port = ntohs(
        address.ss_family == AF_INET ? reinterpret_cast<const sockaddr_in*>(&address)->sin_port
                                     : reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
    const std::string host =
        address.ss_family == AF_INET6 ? "[" + parsed->host + "]" : parsed->host;
    url_ = std::string(telnet_ ? "rfc2217" : "tcp") + "://" + host + ":" + std::to_string(port);
}

// Peeks one byte without waiting, so nothing is taken from the stream. A result of 0 means the
// client closed. EAGAIN, EWOULDBLOCK or EINTR mean it is still there with nothing pending. Any
// other error counts as gone.
bool NetLine::clientAlive() const {
    std::uint8_t byte = 0;
    const ssize_t got = ::recv(client_.get(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return got > 0 || (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR));
}

std::string NetLine::accept() {
    // This is called even when nothing waits: the listener is non-blocking, so accept4 then fails
    // and "" is returned after the stale-client check.
    UniqueFd incoming(::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    // A client that closed its connection is gone even before its end has been read: a driver
    // that re-opens the port closes the old connection just before it makes the new one.
    if (client_.get() >= 0 && !clientAlive()) {
        drop();
    }
    if (incoming.get() < 0) {
        return "";
    }
    if (client_.get() >= 0) {
        return peerName(incoming.get());  // a line has one master: the newcomer is closed
    }
    client_ = std::move(incoming);
    if (dropSilentSeconds_ > 0) {
        // Keep-alive probes find an idle client gone; the user timeout ends one that no longer
        // acknowledges what was sent to it. Either way the next read fails and drops it.
        const int on = 1;
        const int idle = dropSilentSeconds_;
        const int interval = 1;
        // The user timeout is in milliseconds. With 30 seconds, probes start after 30 s idle and
        // are sent one per second, and unacknowledged data ends the connection after 30000 ms.
        const unsigned timeoutMs = static_cast<unsigned>(dropSilentSeconds_) * 1000U;
        ::setsockopt(client_.get(), SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
        ::setsockopt(client_.get(), IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
        ::setsockopt(client_.get(), IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
        ::setsockopt(client_.get(), IPPROTO_TCP, TCP_USER_TIMEOUT, &timeoutMs, sizeof timeoutMs);
    }
    peer_ = peerName(client_.get());
    // The Telnet decoder and option state start fresh, so nothing negotiated with an earlier
    // client carries over; the line settings under lock_ are not reset and keep the values an
    // earlier client set.
    decoder_ = telnet::Decoder{};
    options_ = telnet::Options{};
    return "";
}

void NetLine::drop() {
    client_ = UniqueFd();
    peer_.clear();
}

bool NetLine::receive(Bytes& wire) {
    std::array<std::uint8_t, 512> chunk{};
    for (;;) {
        const ssize_t got = ::recv(client_.get(), chunk.data(), chunk.size(), 0);
        // A zero read is the client's orderly close, and any error other than EAGAIN or EINTR is a
        // lost connection; both close the socket and report false.
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
            drop();
            return false;
        }
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return true;
        }
        const std::span<const std::uint8_t> bytes(chunk.data(), static_cast<std::size_t>(got));
        if (!telnet_) {
            wire.insert(wire.end(), bytes.begin(), bytes.end());
            continue;
        }
        std::vector<telnet::Event> events;
        telnet::decode(decoder_, bytes, wire, events);
        for (const telnet::Event& event : events) {
            answer(event);
        }
        // answer drops the client when a reply cannot be sent, so the socket may already be closed
        // here.
        if (client_.get() < 0) {
            return false;
        }
    }
}

void NetLine::answer(const telnet::Event& event) {
    // Everything but a subnegotiation is option negotiation, answered under the server policy; an
    // empty answer means nothing needs sending.
    if (event.command != telnet::kSb) {
        const Bytes reply =
            telnet::answerOption(options_, kServerPolicy, event.command, event.option);
        if (!reply.empty() && !sendRaw(reply, -1)) {
            drop();
        }
        return;
    }
    if (event.option != telnet::kOptionComPort) {
        return;
    }
    const auto command = comport::decode(event.payload, false);
    if (!command) {
        return;
    }
    // The reply repeats the command with the value now in effect; commands other than the five
    // setters go back unchanged.
    comport::Command reply = *command;
    {
        std::lock_guard guard(lock_);
        // A value of 0, or an invalid one, leaves the setting alone, and the reply reports what is
        // in effect. Asking for 9 data bits changes nothing and answers with the current size, 8
        // by default.
        const auto take = [&](std::uint32_t& setting, bool valid) {
            if (command->value != 0 && valid) {
                setting = command->value;
            }
            reply.value = setting;
        };
        switch (command->code) {
            case comport::kSetBaudRate:
                take(baud_, true);
                break;
            case comport::kSetDataSize:
                take(dataSize_, command->value >= 5 && command->value <= 8);
                break;
            case comport::kSetParity:
                take(parity_, command->value <= 5);
                break;
            case comport::kSetStopSize:
                take(stopSize_, command->value <= 3);
                break;
            case comport::kSetControl:
                // Control values above kFlowHardware skip take, so flow_ stays as it was and the
                // reply carries the requested value back unchanged.
                if (command->value <= comport::kFlowHardware) {
                    take(flow_, true);
                }
                break;
            default:
                break;
        }
    }
    // With stopFd -1, poll ignores the second entry, so only a send error ends this wait early.
    if (!sendRaw(comport::encode(reply, true), -1)) {
        drop();
    }
}

bool NetLine::sendRaw(const Bytes& bytes, int stopFd) {
    std::size_t done = 0;
    while (done < bytes.size() && client_.get() >= 0) {
        const ssize_t put =
            ::send(client_.get(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (put > 0) {
            done += static_cast<std::size_t>(put);
            continue;
        }
        if (put < 0 && errno != EAGAIN && errno != EINTR) {
            return false;
        }
        // On EAGAIN, EINTR or a zero-byte send, this waits up to 100 ms for room in the socket and
        // then retries either way. A readable stopFd ends the send with false.
        std::array<pollfd, 2> fds{{{client_.get(), POLLOUT, 0}, {stopFd, POLLIN, 0}}};
        if (::poll(fds.data(), fds.size(), 100) > 0 && fds[1].revents != 0) {
            return false;
        }
    }
    return done == bytes.size();
}

bool NetLine::send(const Bytes& reply, int stopFd) {
    if (!telnet_) {
        return sendRaw(reply, stopFd);
    }
    Bytes wire;
    telnet::appendEscaped(wire, reply);
    return sendRaw(wire, stopFd);
}

std::string NetLine::lineText() const {
    if (!telnet_) {
        return "raw";
    }
    // The tables are indexed directly by the stored values: parity 3 reads E, and stop size 3
    // reads 1.5.
    static constexpr const char* kParity[] = {"?", "N", "O", "E", "M", "S"};
    static constexpr const char* kStop[] = {"?", "1", "2", "1.5"};
    static constexpr const char* kFlow[] = {"?", "none", "xonxoff", "cts"};
    std::lock_guard guard(lock_);
    return std::to_string(baud_) + "," + std::to_string(dataSize_) + "," + kParity[parity_] + "," +
           kStop[stopSize_] + ",flow " + kFlow[flow_];
}

}  // namespace fieldsim
