/*
 * Turns host names into IPv4 and IPv6 stream addresses, trying a numeric parse first and otherwise
 * running getaddrinfo on a detached thread for each name. Lookups that have not been taken yet
 * stay in a map keyed by host and guarded by lock_. Callers of the same name share one Lookup and
 * wait on its condition variable, and whoever takes the answer removes the map entry.
 */
#include "platform/posix/NameResolver.h"

#include <netdb.h>
#include <netinet/in.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <thread>

namespace dravensil {

// A lookup shared by the thread that runs it and the callers that wait for it.
struct NameResolver::Lookup {
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;                     // the answer is in
    int status = 0;                        // getaddrinfo's result
    std::vector<SocketAddress> addresses;  // with port 0
};

namespace {

std::vector<SocketAddress> addressesOf(const addrinfo* list) {
    std::vector<SocketAddress> addresses;
    for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
        // Other address families are skipped, and so is an entry too long to fit into
        // sockaddr_storage.
        if ((ai->ai_family != AF_INET && ai->ai_family != AF_INET6) ||
            ai->ai_addrlen > sizeof(sockaddr_storage)) {
            continue;
        }
        SocketAddress address;
        std::memcpy(&address.storage, ai->ai_addr, ai->ai_addrlen);
        address.length = ai->ai_addrlen;
        addresses.push_back(address);
    }
    return addresses;
}

// getaddrinfo for stream sockets; flags such as AI_NUMERICHOST added.
int lookUp(const std::string& host, int flags, std::vector<SocketAddress>& addresses) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = flags;
    addrinfo* list = nullptr;
    const int status = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
    if (status == 0) {
        addresses = addressesOf(list);
        ::freeaddrinfo(list);
    }
    return status;
}

void setPort(std::vector<SocketAddress>& addresses, std::uint16_t port) {
    for (SocketAddress& address : addresses) {
        if (address.storage.ss_family == AF_INET) {
            reinterpret_cast<sockaddr_in*>(&address.storage)->sin_port = htons(port);
        } else {
            reinterpret_cast<sockaddr_in6*>(&address.storage)->sin6_port = htons(port);
        }
    }
}

std::string lookupError(const std::string& host, int status) {
    return "name " + host + " not resolved (" + ::gai_strerror(status) + ")";
}

}  // namespace

std::vector<SocketAddress> NameResolver::resolve(const std::string& host, std::uint16_t port,
                                                 std::uint32_t timeoutMs, std::string& error) {
    std::vector<SocketAddress> addresses;
    if (lookUp(host, AI_NUMERICHOST, addresses) == 0) {
        setPort(addresses, port);
        return addresses;
    }
    std::shared_ptr<Lookup> lookup;
    {
        std::lock_guard guard(lock_);
        auto& slot = running_[host];
        // A lookup that finished while nobody waited holds an old answer: ask again.
        if (slot) {
            // The lock order is lock_ first, then the lookup's own lock; the lookup thread takes
            // only the latter.
            std::lock_guard state(slot->lock);
            if (slot->done) {
                slot.reset();
            }
        }
        if (!slot) {
            slot = std::make_shared<Lookup>();
            // The thread holds its own shared_ptr to the Lookup and a copy of host, so it can
            // finish after every waiter has timed out.
            std::thread([lookup = slot, host] {
                std::vector<SocketAddress> found;
                const int status = lookUp(host, 0, found);
                std::lock_guard done(lookup->lock);
                lookup->status = status;
                lookup->addresses = std::move(found);
                lookup->done = true;
                lookup->finished.notify_all();
            }).detach();
        }
        lookup = slot;
    }
    std::unique_lock wait(lookup->lock);
    // A timeout leaves the entry in running_, so the next resolve of this name joins the same
    // lookup instead of starting another thread.
    if (!lookup->finished.wait_for(wait, std::chrono::milliseconds(timeoutMs),
                                   [&] { return lookup->done; })) {
        error = "name " + host + " not resolved within " + std::to_string(timeoutMs) + " ms";
        return {};
    }
    const int status = lookup->status;
    addresses = lookup->addresses;
    // The lookup's lock is released before lock_ is taken. This keeps the lock order used above,
    // so this caller cannot deadlock with one that holds lock_ and waits for this lookup's lock.
    wait.unlock();
    {
        std::lock_guard guard(lock_);
        // The entry is erased only while it still holds this lookup, because another caller may
        // already have replaced a finished one with a fresh lookup.
        if (auto it = running_.find(host); it != running_.end() && it->second == lookup) {
            running_.erase(it);
        }
    }
    if (status != 0 || addresses.empty()) {
        // A successful lookup whose entries were all filtered out is reported as EAI_NONAME.
        error = lookupError(host, status == 0 ? EAI_NONAME : status);
        return {};
    }
    setPort(addresses, port);
    return addresses;
}

}  // namespace dravensil
