// dravensil-host: stands in for the host program. It opens the host's main window (its user data
// is the host language), optionally the communication-data and event windows, which print the
// records they receive, and holds the host's named mutexes until SIGTERM or Ctrl-C. Its commands
// close-driver and show-driver send the driver's window the host's close and show requests.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "HostArgs.h"
#include "HostRecords.h"
#include "ProgramHelp.h"
#include "platform/HostConstants.h"
#include "platform/HostLink.h"
#include "platform/NamedMutex.h"
#include "platform/TextCodec.h"

namespace dravensil::host {
namespace {

int stopPipe[2] = {-1, -1};

void onStopSignal(int) {
    const int savedErrno = errno;
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(stopPipe[1], &byte, 1);
    errno = savedErrno;
}

bool installStopSignals() {
    if (::pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return false;
    }
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    ::sigemptyset(&action.sa_mask);
    return ::sigaction(SIGTERM, &action, nullptr) == 0 &&
           ::sigaction(SIGINT, &action, nullptr) == 0 && ::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
}

// Prints each record to stdout and, when asked, appends it to the log file.
class RecordSink {
public:
    bool openLog(const std::string& path) {
        if (path.empty()) {
            return true;
        }
        log_.open(path, std::ios::app | std::ios::binary);
        return log_.is_open();
    }
    void write(const std::string& text) {
        std::cout << text << std::flush;
        if (log_.is_open()) {
            log_ << text << std::flush;
        }
    }

private:
    std::ofstream log_;
};

std::unique_ptr<Endpoint> openWindow(UnixHostLink& link, EndpointOptions options) {
    std::string error;
    auto endpoint = link.createEndpoint(std::move(options), error);
    if (!endpoint) {
        std::cerr << "dravensil-host: " << error << "\n";
    }
    return endpoint;
}

int serve(const HostArgs& args) {
    UnixHostLink link;
    RecordSink sink;
    if (!sink.openLog(args.commLog)) {
        std::cerr << "dravensil-host: cannot open the record log " << args.commLog << " for "
                  << "appending\n";
        return 1;
    }
    if (!installStopSignals()) {
        std::cerr << "dravensil-host: cannot install the signal handlers\n";
        return 1;
    }

    PosixMutexProvider mutexes;
    std::vector<std::unique_ptr<NamedMutex>> heldMutexes;
    for (const std::string_view name : {kDbMutexName, kSoeMutexName}) {
        auto mutex = mutexes.createOrOpen(std::string(name));
        if (!mutex) {
            std::cerr << "dravensil-host: cannot create the named mutex " << name << "\n";
            return 1;
        }
        heldMutexes.push_back(std::move(mutex));
    }

    std::vector<std::unique_ptr<Endpoint>> windows;
    EndpointOptions main;
    main.title = std::string(kHostMainWindowTitle);
    main.userData = args.language.value_or(0);
    windows.push_back(openWindow(link, std::move(main)));

    if (args.commWindow) {
        EndpointOptions comm;
        comm.title = std::string(*args.commWindow == CommTitle::Chinese ? kCommWindowTitleChinese
                                                                        : kCommWindowTitleEnglish);
        comm.handlers.copyData = [&sink](std::uint64_t dwData,
                                         std::span<const std::uint8_t> bytes) {
            sink.write(describeCommRecord(dwData, bytes));
            return std::int64_t{1};
        };
        windows.push_back(openWindow(link, std::move(comm)));
    }
    if (args.eventWindow) {
        EndpointOptions event;
        event.title = args.eventTitle;
        event.properties.emplace_back(kSoeMutexName);
        event.handlers.copyData = [](std::uint64_t dwData, std::span<const std::uint8_t> bytes) {
            std::cout << describeEventRecord(dwData, bytes) << std::flush;
            return std::int64_t{1};
        };
        windows.push_back(openWindow(link, std::move(event)));
    }
    for (const auto& window : windows) {
        if (!window) {
            return 1;
        }
    }

    std::cout << "dravensil-host ready" << std::endl;

    std::vector<pollfd> fds{{stopPipe[0], POLLIN, 0}};
    for (const auto& window : windows) {
        fds.push_back({window->pollFd(), POLLIN, 0});
    }
    for (;;) {
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            std::cerr << "dravensil-host: poll failed\n";
            return 1;
        }
        if (fds[0].revents != 0) {
            return 0;  // the windows close as they go out of scope
        }
        for (std::size_t i = 1; i < fds.size(); ++i) {
            if (fds[i].revents != 0) {
                windows[i - 1]->dispatch();
            }
        }
    }
}

// Sends one request to every driver window found; the exit status of the command.
int sendToDriver(const HostArgs& args, std::uint64_t dwData, std::span<const std::uint8_t> bytes) {
    UnixHostLink link;
    bool found = false;
    bool delivered = false;
    for (const std::string& title : driverTitles(args.language)) {
        const auto window = link.findWindow(title);
        if (!window) {
            continue;
        }
        found = true;
        if (link.sendCopyData(*window, dwData, bytes)) {
            delivered = true;
            std::cout << "sent " << dwData << " to \"" << title << "\"\n";
        } else {
            std::cerr << "dravensil-host: \"" << title << "\" did not answer\n";
        }
    }
    if (!found) {
        std::cerr << "dravensil-host: no driver window in " << link.directory() << "\n";
        return 1;
    }
    return delivered ? 0 : 3;
}

int run(int argc, char** argv) {
    std::vector<std::string_view> rawArgs(argv + 1, argv + argc);
    std::string error;
    const auto args = parseHostArgs(rawArgs, error);
    if (!args) {
        std::cerr << "dravensil-host: " << error << "\n"
                  << program::kUsage << "(dravensil-host --help tells more)\n";
        return 2;
    }
    switch (args->command) {
        case Command::Help:
            std::cout << program::kHelp;
            return 0;
        case Command::Version:
            std::cout << program::kName << " " << program::kVersion << "\n";
            return 0;
        case Command::CloseDriver:
            return sendToDriver(*args, kCloseRequestCode, {});
        case Command::ShowDriver: {
            const auto gbk = utf8ToGbk(args->showName);
            if (!gbk) {
                std::cerr << "dravensil-host: \"" << args->showName
                          << "\" has characters without a GBK form\n";
                return 2;
            }
            std::vector<std::uint8_t> text(gbk->begin(), gbk->end());
            text.push_back(0);
            return sendToDriver(*args, kShowRequestCode, text);
        }
        case Command::Serve:
            break;
    }
    return serve(*args);
}

}  // namespace
}  // namespace dravensil::host

int main(int argc, char** argv) {
    return dravensil::host::run(argc, argv);
}
