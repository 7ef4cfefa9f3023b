/*
 * Runs the control socket on a thread of its own. The constructor binds and listens, and start()
 * launches run(), which polls a stop descriptor, the listener and every client together. Bytes
 * from a readable client are split into newline-ended lines, and each line goes to runCommand with
 * the shared Field; its answer is sent back before the next line is handled. A client is dropped
 * on end of stream, on a failed send or when its unfinished line grows past kMaxLine. The stop
 * descriptor becoming readable ends run(), join() then waits for the thread, and only after that
 * may the destructor remove the socket file.
 */
#include "ControlServer.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "Commands.h"

namespace fieldsim {
namespace {

constexpr std::size_t kMaxLine = 65536;  // a longer command line closes the connection

// One connected client and the part of a line it has sent so far.
struct Client {
    UniqueFd fd;          // the connection
    std::string pending;  // bytes after the last full line
};

// send may write fewer bytes than asked, so it loops until all are out. MSG_NOSIGNAL turns a
// closed peer into an error return instead of a SIGPIPE. An error or a zero-byte write gives
// false.
bool sendAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t put = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (put <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(put);
    }
    return true;
}

// Reads what the client sent and answers its full lines; false when it should be dropped.
bool serve(Field& field, Client& client) {
    std::array<char, 4096> chunk{};
    const ssize_t got = ::recv(client.fd.get(), chunk.data(), chunk.size(), 0);
    if (got <= 0) {
        return false;
    }
    // One recv may hold several lines or only part of one; each full line is cut out together with
    // its newline, and the rest waits in pending for the next call.
    client.pending.append(chunk.data(), static_cast<std::size_t>(got));
    std::size_t end = 0;
    while ((end = client.pending.find('\n')) != std::string::npos) {
        std::string line = client.pending.substr(0, end);
        client.pending.erase(0, end + 1);
        // Strips a carriage return so CRLF-terminated commands match the same way as LF-terminated
        // ones.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (!sendAll(client.fd.get(), runCommand(field, line))) {
            return false;
        }
    }
    // Checked after all full lines are taken, so only an unterminated tail counts: 65537 bytes
    // with no newline drop the client.
    return client.pending.size() <= kMaxLine;
}

}  // namespace

ControlServer::ControlServer(Field& field, std::string path)
    : field_(field), path_(std::move(path)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path must also hold the terminating NUL, hence >=.
    if (path_.size() >= sizeof address.sun_path) {
        throw std::runtime_error("socket path " + path_ + " is too long");
    }
    std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
    struct stat info {};
    // lstat does not follow a symlink at path; only an existing socket is unlinked, and anything
    // else stops construction.
    if (::lstat(path_.c_str(), &info) == 0) {
        if (!S_ISSOCK(info.st_mode)) {
            throw std::runtime_error(path_ + " exists and is not a socket; not replacing it");
        }
        ::unlink(path_.c_str());
    }
    listener_ = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (listener_.get() < 0 ||
        ::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_.get(), 16) != 0) {
        throw std::runtime_error("control socket " + path_ + ": " + std::strerror(errno));
    }
}

ControlServer::~ControlServer() {
    ::unlink(path_.c_str());
}

void ControlServer::start(int stopFd) {
    // The thread uses this object, so join() must return before the ControlServer is destroyed.
    thread_ = std::thread([this, stopFd] { run(stopFd); });
}

void ControlServer::join() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

void ControlServer::run(int stopFd) {
    std::vector<Client> clients;
    for (;;) {
        // Rebuilt each round from the current clients: stop at index 0, listener at 1, client i at
        // i + 2.
        std::vector<pollfd> fds{{stopFd, POLLIN, 0}, {listener_.get(), POLLIN, 0}};
        for (const Client& c : clients) {
            fds.push_back({c.fd.get(), POLLIN, 0});
        }
        // An interrupted poll is retried; any other poll error ends the loop without a message.
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        // Any event on the stop descriptor, including hang-up, ends the loop.
        if (fds[0].revents != 0) {
            return;
        }
        // Serve the clients first: their indexes match fds only until the list changes.
        std::vector<Client> kept;
        for (std::size_t i = 0; i < clients.size(); ++i) {
            // A client with no events is kept as it is; one with any event, hang-up or error
            // included, is served and left out of kept when serve returns false.
            if (fds[i + 2].revents == 0 || serve(field_, clients[i])) {
                kept.push_back(std::move(clients[i]));
            }
        }
        clients = std::move(kept);
        if ((fds[1].revents & POLLIN) != 0) {
            // Accepted after serving, so the new client first appears in fds on the next round; a
            // failed accept is ignored.
            UniqueFd accepted(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (accepted.get() >= 0) {
                clients.push_back(Client{std::move(accepted), {}});
            }
        }
    }
}

}  // namespace fieldsim
