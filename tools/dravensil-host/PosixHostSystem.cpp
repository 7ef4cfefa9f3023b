// dravensil-host on Linux: windows are Unix-domain endpoints in the host-link folder; SIGTERM
// and Ctrl-C (SIGINT) end the serving through a self-pipe that the wait watches.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "HostSystem.h"
#include "platform/posix/UnixHostLink.h"

namespace dravensil::host {
namespace {

// The read end is watched by serveUntilStopped and the write end is used by the signal handler;
// both stay -1 until armStop creates them.
int stopPipe[2] = {-1, -1};

// Does only what a signal handler may: it writes one byte and restores errno, so the interrupted
// code sees errno unchanged. Because the pipe is non-blocking, a full pipe makes the write fail
// instead of blocking the handler.
void onStopSignal(int) {
    const int savedErrno = errno;
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(stopPipe[1], &byte, 1);
    errno = savedErrno;
}

class PosixHostSystem final : public HostSystem {
public:
    HostLink& link() override { return link_; }

    std::unique_ptr<Endpoint> openWindow(EndpointOptions options, std::string& error) override {
        return link_.createEndpoint(std::move(options), error);
    }

    std::string windowPlace() override { return " in " + link_.directory(); }

    bool armStop(std::string& error) override {
        if (::pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
            error = "cannot install the signal handlers";
            return false;
        }
        struct sigaction action {};
        action.sa_handler = onStopSignal;
        ::sigemptyset(&action.sa_mask);
        // SIGPIPE is ignored so that writing to an endpoint whose peer has gone returns an error
        // rather than ending the process.
        if (::sigaction(SIGTERM, &action, nullptr) != 0 ||
            ::sigaction(SIGINT, &action, nullptr) != 0 || ::signal(SIGPIPE, SIG_IGN) == SIG_ERR) {
            error = "cannot install the signal handlers";
            return false;
        }
        return true;
    }

    bool serveUntilStopped(const std::vector<std::unique_ptr<Endpoint>>& windows,
                           std::string& error) override {
        // fds[0] is the stop pipe, and fds[i] belongs to windows[i - 1].
        std::vector<pollfd> fds{{stopPipe[0], POLLIN, 0}};
        for (const auto& window : windows) {
            fds.push_back({window->pollFd(), POLLIN, 0});
        }
        for (;;) {
            if (::poll(fds.data(), fds.size(), -1) < 0) {
                // A signal that lands during poll interrupts it; the loop then polls again and
                // sees the byte waiting on the pipe.
                if (errno == EINTR) {
                    continue;
                }
                error = "poll failed";
                return false;
            }
            // The stop is checked before dispatching, so once a stop has arrived, pending window
            // requests are not dispatched.
            if (fds[0].revents != 0) {
                return true;
            }
            for (std::size_t i = 1; i < fds.size(); ++i) {
                if (fds[i].revents != 0) {
                    windows[i - 1]->dispatch();
                }
            }
        }
    }

private:
    UnixHostLink link_;
};

}  // namespace

std::unique_ptr<HostSystem> makeHostSystem() {
    return std::make_unique<PosixHostSystem>();
}

std::vector<std::string> utf8Arguments(int argc, char** argv) {
    return std::vector<std::string>(argv + 1, argv + argc);
}

}  // namespace dravensil::host
