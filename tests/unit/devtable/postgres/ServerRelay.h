#pragma once
// A relay on the loopback between the table's connections and the test server, which a test can
// cut as a network or a server going away would: while cut, every connection is closed and each
// new one is closed as soon as it arrives (and counted). The shared server itself is never
// stopped.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace dravensil {

class ServerRelay {
public:
    // Relays to the server the URI names (host 127.0.0.1); uri() is the same URI through the relay.
    explicit ServerRelay(const std::string& serverUri);
    ~ServerRelay();
    ServerRelay(const ServerRelay&) = delete;
    ServerRelay& operator=(const ServerRelay&) = delete;

    const std::string& uri() const { return uri_; }
    // Cuts every connection and refuses new ones (true), or relays again (false).
    void cut(bool on);
    // Connections that arrived while cut.
    int refused() const { return refused_.load(); }

private:
    void acceptLoop();
    void relay(int client);
    void closeAll();

    std::string uri_;
    int serverPort_ = 0;
    int listener_ = -1;
    std::atomic<bool> cut_{false};
    std::atomic<bool> stopping_{false};
    std::atomic<int> refused_{0};
    std::mutex mutex_;
    std::vector<int> open_;  // both ends of every relayed connection, guarded by mutex_
    std::vector<std::thread> pumps_;
    std::thread acceptor_;
};

}  // namespace dravensil
