// fieldsim: a simulated field of Modbus RTU slaves behind pseudo-terminals or TCP listeners.
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "ControlServer.h"
#include "CtlClient.h"
#include "Field.h"
#include "Options.h"
#include "ProgramHelp.h"
#include "RegistryFile.h"
#include "RequestLog.h"

namespace {

// Runs the field until SIGTERM or SIGINT; the signals must already be blocked.
int runField(const fieldsim::SimConfig& config, const sigset_t& stopSignals) {
    // One eventfd, starting at zero, is handed to every port thread and to the control server. The
    // single write after sigwait is the one stop notice they all share.
    fieldsim::UniqueFd stop(::eventfd(0, EFD_CLOEXEC));
    if (stop.get() < 0) {
        std::fprintf(stderr, "fieldsim: eventfd: %s\n", std::strerror(errno));
        return 1;
    }
    fieldsim::Field field;
    std::optional<fieldsim::ControlServer> control;
    std::unique_ptr<fieldsim::RequestLog> requests;
    // Any failure while opening the log, creating the directory, building ports, updating the
    // registry or binding the control socket returns 1 before a thread has started, so nothing
    // needs joining.
    try {
        if (!config.requestLog.empty()) {
            requests = std::make_unique<fieldsim::RequestLog>(config.requestLog);
        }
        if (!config.dir.empty()) {
            std::filesystem::create_directories(config.dir);
        }
        for (const fieldsim::PortConfig& port : config.ports) {
            field.ports.push_back(
                std::make_unique<fieldsim::SimPort>(port, config.dir, requests.get()));
        }
        if (!config.registryPath.empty()) {
            std::vector<std::pair<std::string, std::string>> links;
            for (const auto& port : field.ports) {
                links.emplace_back(port->name(), port->linkPath());
            }
            // The registry receives one name and link-path pair per port, in port order.
            fieldsim::updateRegistry(config.registryPath, links, config.reportPath);
        }
        if (!config.socketPath.empty()) {
            control.emplace(field, config.socketPath);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fieldsim: %s\n", e.what());
        return 1;
    }
    for (const auto& port : field.ports) {
        port->start(stop.get());
        // A port whose link path equals its line path prints one path. Otherwise it prints "NAME
        // LINK -> LINE", with " (no prefix)" appended when the port is not prefixed.
        if (port->linkPath() == port->linePath()) {
            std::printf("%s %s%s\n", port->name().c_str(), port->linkPath().c_str(),
                        port->prefixed() ? "" : " (no prefix)");
        } else {
            std::printf("%s %s -> %s%s\n", port->name().c_str(), port->linkPath().c_str(),
                        port->linePath().c_str(), port->prefixed() ? "" : " (no prefix)");
        }
    }
    if (control) {
        control->start(stop.get());
        std::printf("control %s\n", config.socketPath.c_str());
    }
    std::printf("fieldsim ready\n");
    // When stdout is a pipe it is fully buffered, so the flush lets a watching process see the
    // ready line at once.
    std::fflush(stdout);

    int signal = 0;
    // sigwait can return an error code rather than a signal, so it is retried until one of the
    // blocked stop signals arrives. SIGHUP is in the set that main builds, so it stops the field
    // as well.
    while (::sigwait(&stopSignals, &signal) != 0) {
    }
    const std::uint64_t one = 1;
    // An eventfd write must carry an 8-byte count. After a short write the threads would never
    // wake, so it returns 1 without joining.
    if (::write(stop.get(), &one, sizeof one) != sizeof one) {
        std::fprintf(stderr, "fieldsim: cannot signal the threads to stop\n");
        return 1;
    }
    for (const auto& port : field.ports) {
        port->join();
    }
    if (control) {
        control->join();
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "ctl") == 0) {
        // For "fieldsim ctl list", argc 3 becomes runCtl(1, {"list"}).
        return fieldsim::runCtl(argc - 2, argv + 2);
    }
    fieldsim::Options options;
    try {
        options = fieldsim::parseOptions(argc - 1, argv + 1);
    } catch (const std::exception& e) {
        using dravensil::program::kUsage;
        // %.*s prints kUsage by its size, since its text need not end in a NUL.
        std::fprintf(stderr, "fieldsim: %s\n%.*s(fieldsim --help tells more)\n", e.what(),
                     static_cast<int>(kUsage.size()), kUsage.data());
        // Exit status 2 marks a command-line error, apart from the runtime failures that return 1.
        return 2;
    }
    if (options.help) {
        std::fwrite(dravensil::program::kHelp.data(), 1, dravensil::program::kHelp.size(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("fieldsim %s\n", dravensil::program::kVersion.data());
        return 0;
    }
    // Block the stop signals before any thread starts, so only sigwait sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    return runField(options.config, stopSignals);
}
