/*
 * Builds the running driver's shared services and connects the hot-standby parts to them.
 * DriverServices owns the clock, serial opener, table factory, mutexes, files, INI files and
 * report folder, and binds references to them into env. Every port thread started through
 * portThreadStarter gets env and runs on the pool threads. OpenDriverTables and
 * OpenDriverLeadership each locate the device table through the registry and fail with a message
 * when none is found; a leadership is made only when the standby setting is on.
 * StartLeadershipWatch wires a leadership to the status window and the table factory through
 * hooks, and copies each new state line into a file.
 */
#include "app/DriverServices.h"

#include <filesystem>
#include <fstream>
#include <string_view>
#include <utility>

#include "app/PortLaunch.h"
#include "devtable/LeadershipChoice.h"
#include "platform/TableLocation.h"

namespace dravensil {
namespace {

// Replaces the file with one line of text: written aside, then renamed over it.
void WriteStateFile(const std::string& path, const std::string& text) {
    // The text goes to path plus ".new" first, so that a reader of path sees either the old line
    // or the whole new one, never a half-written file.
    const std::string aside = path + ".new";
    {
        std::ofstream out(aside, std::ios::trunc);
        out << text << "\n";
        // When the write or flush fails, the aside file is left as it is and path keeps its
        // previous line.
        if (!out.flush())
            return;
    }
    std::error_code ignored;
    // A failed rename is not reported, and the state file then keeps its previous line.
    std::filesystem::rename(aside, path, ignored);
}

}  // namespace

// env binds references to clock, serial, tables, mutexes, ini, reportFolder and files, so all of
// them must be declared before it and therefore built first; threads is declared last.
DriverServices::DriverServices(HostLink& host, Registry& registry, const std::string& reportPath,
                               std::unique_ptr<ChosenTableFactory> tableFactory)
    : serial(makeSystemSerialOpener(registry,
                                    [&host, this](std::string_view notice) {
                                        // The notice lambda reads clock only when a notice
                                        // arrives, and by then the object is fully built.
                                        CommMsgToHost(host, clock, kDriverName, notice);
                                    })),
      tables(std::move(tableFactory)),
      mutexes(makeSystemMutexProvider()),
      files(makeSystemFileStore()),
      env{.clock = clock,
          .serial = *serial,
          .host = host,
          .tables = *tables,
          .mutexes = *mutexes,
          .ini = ini,
          .registry = registry,
          .reportFolder = reportFolder,
          .files = *files,
          .reportPath = reportPath} {}

std::unique_ptr<ChosenTableFactory> OpenDriverTables(Registry& registry, std::string& error) {
    const TableLocation table = locateDeviceTable(registry);
    if (table.path.empty()) {
        error = "no device table: " + table.problem + ", and " + kTableVariable + " is not set";
        return nullptr;
    }
    return MakeTableFactory(table.path, error);
}

std::unique_ptr<Leadership> OpenDriverLeadership(Registry& registry, const std::string& hostName,
                                                 std::int64_t processId, std::string& error) {
    error.clear();
    bool on = false;
    // error was cleared first, so standby off returns nullptr with error empty, while an invalid
    // setting returns the message that ReadStandbySetting wrote.
    if (!ReadStandbySetting(registry, on, error) || !on)
        return nullptr;
    const TableLocation table = locateDeviceTable(registry);
    if (table.path.empty()) {
        error = "no device table: " + table.problem + ", and " + kTableVariable + " is not set";
        return nullptr;
    }
    return MakeLeadership(table.path, std::string(kDriverName), hostName, processId, error);
}

std::unique_ptr<LeadershipWatch> StartLeadershipWatch(std::unique_ptr<Leadership> leadership,
                                                      StatusWindowLogic& window,
                                                      DriverServices& driver,
                                                      const std::string& stateFile) {
    LeadershipHooks hooks{
        .lead = [&window] { window.leadLater(); },
        // The port threads are told to end, and a table call that holds one of them (a server
        // that no longer answers) ends at once, so that every port closes within the bound.
        .fence =
            [&window, &driver] {
                // The window is fenced first so that no new port thread starts, and only then are
                // table calls already in progress cut short.
                window.fence();
                driver.tables->cutShortCalls(true);
            },
        .fenced =
            [&window, &driver] {
                // Runs once every port thread has ended; cutting short is switched off before the
                // window is marked unread.
                driver.tables->cutShortCalls(false);
                window.markUnread();
            },
        .threadsRunning = [&driver] { return driver.threads.running(); },
        .showState =
            [&window, stateFile, shown = std::string()](std::string text) mutable {
                // The lambda is mutable, so shown keeps the last text across calls; a repeated
                // line writes neither the file nor the window.
                if (text == shown)
                    return;
                WriteStateFile(stateFile, text);
                shown = text;
                window.setStandbyText(std::move(text));
            },
        .nowMs = [&driver] { return driver.clock.unixMs(); },
    };
    return std::make_unique<LeadershipWatch>(std::move(leadership), std::move(hooks));
}

// The returned function holds references to threads and env, so this object must outlive every
// port thread it starts.
std::function<void(const PortSlot&)> DriverServices::portThreadStarter() {
    return PortThreadStarter(threads, env);
}

}  // namespace dravensil
