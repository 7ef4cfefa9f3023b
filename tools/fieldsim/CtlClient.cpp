/*
 * Sends one command line to a running fieldsim and relays its answer: the words are joined with
 * single spaces, written to the Unix socket in one send, and the reply lines are then read until
 * the final "ok" or "error: " line decides the exit status.
 */
#include "CtlClient.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "Pty.h"

namespace fieldsim {

int runCtl(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: fieldsim ctl SOCKET COMMAND...\n");
        return 2;
    }
    // argv[0] is the socket path; the command words follow it.
    const std::string path = argv[0];
    std::string line;
    for (int i = 1; i < argc; ++i) {
        // For example, {"sock", "fault", "COM1:1", "silent"} gives "fault COM1:1 silent\n".
        line.append(i == 1 ? "" : " ").append(argv[i]);
    }
    line += "\n";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        std::fprintf(stderr, "fieldsim: socket path %s is too long\n", path.c_str());
        return 2;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0 ||
        ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        std::fprintf(stderr, "fieldsim: cannot reach %s: %s\n", path.c_str(), std::strerror(errno));
        return 2;
    }
    // Only one send is made; a short write counts as a failure and is not retried.
    if (::send(fd.get(), line.data(), line.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(line.size())) {
        std::fprintf(stderr, "fieldsim: cannot send to %s: %s\n", path.c_str(),
                     std::strerror(errno));
        return 2;
    }
    std::string answer;
    char chunk[4096];
    for (;;) {
        const ssize_t got = ::recv(fd.get(), chunk, sizeof chunk, 0);
        // End of stream before a final line means the server dropped the connection.
        if (got <= 0) {
            std::fprintf(stderr, "fieldsim: %s closed before answering\n", path.c_str());
            return 2;
        }
        answer.append(chunk, static_cast<std::size_t>(got));
        std::size_t start = 0;
        std::size_t end = 0;
        // Lines are taken from start onward; an unfinished tail stays in answer and is completed
        // by the next recv.
        while ((end = answer.find('\n', start)) != std::string::npos) {
            const std::string reply = answer.substr(start, end - start);
            start = end + 1;
            if (reply == "ok") {
                return 0;
            }
            if (reply.starts_with("error: ")) {
                // The +7 skips the "error: " prefix, so only the message is printed.
                std::fprintf(stderr, "fieldsim: %s\n", reply.c_str() + 7);
                return 1;
            }
            std::printf("%s\n", reply.c_str());
        }
        answer.erase(0, start);
    }
}

}  // namespace fieldsim
