/*
 * Turns the parsed arguments into one of three runs: printing help or the version, sending one
 * request to the driver's windows, or serving. Serving opens the record log, arms the stop
 * requests and takes both named mutexes. It then opens the main window and the optional
 * communication-data and event windows, and hands them to the system's wait until a stop arrives.
 * Exit statuses are 0 on success, 1 for a setup or link failure, 2 for bad arguments or an
 * unencodable name, and 3 when driver windows were found but none answered.
 */
#include "HostProgram.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "HostArgs.h"
#include "HostRecords.h"
#include "ProgramHelp.h"
#include "platform/HostConstants.h"
#include "platform/NamedMutex.h"
#include "platform/TextCodec.h"

namespace dravensil::host {
namespace {

// Prints each record to stdout and, when asked, appends it to the log file.
class RecordSink {
public:
    // An empty path means no log is kept, and that counts as success. Otherwise the file is opened
    // for binary appending, so earlier records stay and no newline translation happens.
    bool openLog(const std::string& path) {
        if (path.empty()) {
            return true;
        }
        // The name is UTF-8 on every system (a wide name on Windows).
        const std::u8string name(path.begin(), path.end());
        log_.open(std::filesystem::path(name), std::ios::app | std::ios::binary);
        return log_.is_open();
    }
    // Flushes after each record, so every record shows at once on the console and in the log.
    void write(const std::string& text) {
        std::cout << text << std::flush;
        if (log_.is_open()) {
            log_ << text << std::flush;
        }
    }

private:
    std::ofstream log_;
};

// The sink is declared first so that it outlives the windows: the communication window's handler
// holds a reference to it, and locals are destroyed in reverse order.
int serve(const HostArgs& args, HostSystem& system) {
    RecordSink sink;
    if (!sink.openLog(args.commLog)) {
        std::cerr << "dravensil-host: cannot open the record log " << args.commLog << " for "
                  << "appending\n";
        return 1;
    }
    std::string error;
    // Armed before the mutexes and windows, so a stop request that arrives while they open is
    // already caught rather than left to the default action.
    if (!system.armStop(error)) {
        std::cerr << "dravensil-host: " << error << "\n";
        return 1;
    }

    // Both mutexes stay in heldMutexes until serve returns; if the second one fails, the first is
    // released by its destructor.
    const auto mutexes = makeSystemMutexProvider();
    std::vector<std::unique_ptr<NamedMutex>> heldMutexes;
    for (const std::string_view name : {kDbMutexName, kSoeMutexName}) {
        auto mutex = mutexes->createOrOpen(std::string(name));
        if (!mutex) {
            std::cerr << "dravensil-host: named mutex " << name << ": " << mutexes->lastError()
                      << "\n";
            return 1;
        }
        heldMutexes.push_back(std::move(mutex));
    }

    std::vector<EndpointOptions> wanted;
    EndpointOptions main;
    main.title = std::string(kHostMainWindowTitle);
    main.userData = args.language.value_or(0);
    wanted.push_back(std::move(main));
    if (args.commWindow) {
        EndpointOptions comm;
        comm.title = std::string(*args.commWindow == CommTitle::Chinese ? kCommWindowTitleChinese
                                                                        : kCommWindowTitleEnglish);
        // Each record received is formatted and written to stdout and, when --comm-log was given,
        // to the log; the handler answers 1 to the sender.
        comm.handlers.copyData = [&sink](std::uint64_t dwData,
                                         std::span<const std::uint8_t> bytes) {
            sink.write(describeCommRecord(dwData, bytes));
            return std::int64_t{1};
        };
        wanted.push_back(std::move(comm));
    }
    if (args.eventWindow) {
        EndpointOptions event;
        event.title = args.eventTitle;
        event.properties.emplace_back(kSoeMutexName);
        // Event records go to stdout only, never to the log file.
        event.handlers.copyData = [](std::uint64_t dwData, std::span<const std::uint8_t> bytes) {
            std::cout << describeEventRecord(dwData, bytes) << std::flush;
            return std::int64_t{1};
        };
        wanted.push_back(std::move(event));
    }
    std::vector<std::unique_ptr<Endpoint>> windows;
    for (EndpointOptions& options : wanted) {
        auto window = system.openWindow(std::move(options), error);
        if (!window) {
            std::cerr << "dravensil-host: " << error << "\n";
            return 1;  // the windows opened so far close as they go out of scope
        }
        windows.push_back(std::move(window));
    }

    std::cout << "dravensil-host ready" << std::endl;
    if (!system.serveUntilStopped(windows, error)) {
        std::cerr << "dravensil-host: " << error << "\n";
        return 1;
    }
    return 0;
}

// Sends one request to every driver window found; the exit status of the command.
int sendToDriver(const HostArgs& args, HostSystem& system, std::uint64_t dwData,
                 std::span<const std::uint8_t> bytes) {
    // With a language only that language's title is tried; without one all three titles are tried,
    // and every window found is sent the request.
    HostLink& link = system.link();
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
        std::cerr << "dravensil-host: no driver window" << system.windowPlace() << "\n";
        return 1;
    }
    // A window found but no delivery gives 3, e.g. two titles found and neither answering; one
    // answer among them is enough for 0.
    return delivered ? 0 : 3;
}

}  // namespace

int runHost(std::span<const std::string> arguments, HostSystem& system) {
    const std::vector<std::string_view> rawArgs(arguments.begin(), arguments.end());
    std::string error;
    const auto args = parseHostArgs(rawArgs, error);
    // Argument errors print the message and the usage and exit with 2, before any window or link
    // is touched.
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
            // The close request carries no data bytes.
            return sendToDriver(*args, system, kCloseRequestCode, {});
        case Command::ShowDriver: {
            // The show name arrives as UTF-8 and is sent as GBK with a terminating zero byte
            // appended; a name that GBK cannot hold ends with status 2 and nothing sent.
            const auto gbk = utf8ToGbk(args->showName);
            if (!gbk) {
                std::cerr << "dravensil-host: \"" << args->showName
                          << "\" has characters without a GBK form\n";
                return 2;
            }
            std::vector<std::uint8_t> text(gbk->begin(), gbk->end());
            text.push_back(0);
            return sendToDriver(*args, system, kShowRequestCode, text);
        }
        case Command::Serve:
            break;
    }
    return serve(*args, system);
}

}  // namespace dravensil::host
