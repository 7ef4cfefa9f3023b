#pragma once
// Host names to socket addresses within a time bound, so that a slow or dead name server holds
// up only the port that asks, and only for that bound.
#include <sys/socket.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace dravensil {

// One address to connect to.
struct SocketAddress {
    sockaddr_storage storage{};  // the address with the port set
    socklen_t length = 0;        // its length
};

// Resolves names with getaddrinfo on a thread of its own per host name, waiting for the answer
// at most the given time. A lookup that outlasts its wait is not started again: the next
// resolve of the same name waits for the one still running, so a dead name server never piles
// up threads. Numeric addresses are converted at once, without a thread.
// Thread safety: any thread; lookups of different names run side by side.
class NameResolver {
public:
    // The addresses of host (IPv4 and IPv6, in the resolver's order) with port set; empty with
    // error set when the name is unknown or the answer took longer than timeoutMs.
    std::vector<SocketAddress> resolve(const std::string& host, std::uint16_t port,
                                       std::uint32_t timeoutMs, std::string& error);

    struct Lookup;

private:
    std::mutex lock_;
    std::map<std::string, std::shared_ptr<Lookup>> running_;  // lookups not yet taken
};

}  // namespace dravensil
