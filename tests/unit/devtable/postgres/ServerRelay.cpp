#include "ServerRelay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <regex>

namespace dravensil {
namespace {

int listenOnLoopback(int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd, 64) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

int connectToLoopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

ServerRelay::ServerRelay(const std::string& serverUri) {
    // The test server's URI: postgresql://user:password@127.0.0.1:PORT/database...
    static const std::regex hostPort("@127\\.0\\.0\\.1:([0-9]+)");
    std::smatch found;
    int port = 0;
    if (!std::regex_search(serverUri, found, hostPort) || (listener_ = listenOnLoopback(port)) < 0)
        return;
    serverPort_ = std::stoi(found[1].str());
    uri_ = found.prefix().str() + "@127.0.0.1:" + std::to_string(port) + found.suffix().str();
    acceptor_ = std::thread([this] { acceptLoop(); });
}

ServerRelay::~ServerRelay() {
    stopping_.store(true);
    if (acceptor_.joinable())
        acceptor_.join();
    closeAll();
    for (std::thread& pump : pumps_)
        pump.join();
    if (listener_ >= 0)
        ::close(listener_);
}

void ServerRelay::cut(bool on) {
    cut_.store(on);
    if (on)
        closeAll();
}

void ServerRelay::closeAll() {
    const std::lock_guard lock(mutex_);
    for (const int fd : open_)
        ::shutdown(fd, SHUT_RDWR);
}

void ServerRelay::acceptLoop() {
    while (!stopping_.load()) {
        pollfd waiting{listener_, POLLIN, 0};
        if (::poll(&waiting, 1, 20) <= 0)
            continue;
        const int client = ::accept(listener_, nullptr, nullptr);
        if (client < 0)
            continue;
        if (cut_.load()) {
            ++refused_;
            ::close(client);
            continue;
        }
        pumps_.emplace_back([this, client] { relay(client); });
    }
}

// Copies bytes both ways until either end closes.
void ServerRelay::relay(int client) {
    const int server = connectToLoopback(serverPort_);
    if (server < 0) {
        ::close(client);
        return;
    }
    {
        const std::lock_guard lock(mutex_);
        open_.push_back(client);
        open_.push_back(server);
    }
    char buffer[16384];
    for (bool open = true; open && !stopping_.load();) {
        pollfd ends[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        if (::poll(ends, 2, 50) <= 0)
            continue;
        for (int i = 0; i < 2 && open; ++i) {
            if (ends[i].revents == 0)
                continue;
            const ssize_t got = ::read(ends[i].fd, buffer, sizeof buffer);
            const int to = i == 0 ? server : client;
            open =
                got > 0 && ::send(to, buffer, static_cast<std::size_t>(got), MSG_NOSIGNAL) == got;
        }
    }
    {
        const std::lock_guard lock(mutex_);
        open_.erase(std::remove_if(open_.begin(), open_.end(),
                                   [&](int fd) { return fd == client || fd == server; }),
                    open_.end());
    }
    ::close(client);
    ::close(server);
}

}  // namespace dravensil
