#pragma once
// The control socket: a Unix-domain stream socket that takes command lines and answers each
// with data lines and a final "ok" or "error: ..." line.
#include <string>
#include <thread>

#include "Field.h"
#include "Pty.h"

namespace fieldsim {

class ControlServer {
public:
    // Binds and listens at path, replacing a stale socket file there. Throws
    // std::runtime_error.
    ControlServer(Field& field, std::string path);
    // Call join() first. Removes the socket file.
    ~ControlServer();
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    // Serves clients on a thread of its own until stopFd becomes readable.
    void start(int stopFd);
    void join();

private:
    void run(int stopFd);

    Field& field_;
    std::string path_;
    UniqueFd listener_;
    std::thread thread_;
};

}  // namespace fieldsim
