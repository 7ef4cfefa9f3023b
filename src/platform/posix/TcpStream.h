#pragma once
// A TCP connection to a serial device server, with every call bounded in time.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "platform/posix/NameResolver.h"
#include "platform/posix/UniqueFd.h"

namespace dravensil {

// Owns a connected, non-blocking stream socket (TCP_NODELAY, keep-alive on).
// Thread safety: used by its owning thread only.
class TcpStream {
public:
    // Connects to the first of addresses that answers, all within timeoutMs; nullopt with
    // errorCode set to the errno of the last attempt (ETIMEDOUT when time ran out).
    static std::optional<TcpStream> connect(const std::vector<SocketAddress>& addresses,
                                            std::uint32_t timeoutMs, int& errorCode);

    // Takes what has arrived, up to capacity bytes, without waiting: the count (0 when nothing
    // is there), or -1 when the peer closed the connection or it failed.
    int receive(std::uint8_t* buffer, std::size_t capacity);
    // Waits until bytes (or the end of the connection) arrive; false when the deadline passed.
    bool waitReadable(std::uint64_t deadlineMs);
    // Sends all n bytes by the deadline; false when the connection failed or time ran out.
    bool sendAll(const std::uint8_t* data, std::size_t n, std::uint64_t deadlineMs);

private:
    explicit TcpStream(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

}  // namespace dravensil
