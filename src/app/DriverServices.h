#pragma once
// The process-wide services of the running driver, made alike by the main of every system once
// the host has let the driver run.
#include <functional>
#include <memory>
#include <string>

#include "app/LeadershipWatch.h"
#include "app/PortTable.h"
#include "app/PortThreadPool.h"
#include "app/StatusWindowLogic.h"
#include "devtable/TableLocation.h"
#include "link/PortEnv.h"
#include "link/Traffic.h"
#include "platform/FileStore.h"
#include "platform/HostLink.h"
#include "platform/NamedMutex.h"
#include "platform/Registry.h"
#include "platform/SerialPort.h"
#include "platform/SystemClock.h"
#include "platform/files/IniFiles.h"

namespace dravensil {

// The clock, the system's serial opener (a port that works, but not as configured, is told once
// in the host's communication-data window, cut to its 99 bytes there, else on stderr), the table
// factory on the driver's device table, the system's named mutexes and file reads, the INI files
// and the report folder, gathered in the port threads' environment; and the pool the port
// threads run on. The status window is made from them, and ended (with EndProcessIfThreadsRun on
// threads) before they go.
struct DriverServices {
    // host and registry: the system's, as main made them for the start checks; reportPath: the
    // host's report folder as read at start-up; tables: the device table's factory, from
    // OpenDriverTables.
    DriverServices(HostLink& host, Registry& registry, const std::string& reportPath,
                   std::unique_ptr<ChosenTableFactory> tables);
    DriverServices(const DriverServices&) = delete;
    DriverServices& operator=(const DriverServices&) = delete;

    // Starts the port thread of a slot with env on threads.
    std::function<void(const PortSlot&)> portThreadStarter();

    SystemClock clock;
    std::unique_ptr<SerialOpener> serial;
    std::unique_ptr<ChosenTableFactory> tables;
    std::unique_ptr<MutexProvider> mutexes;
    IniFiles ini;
    ReportFolder reportFolder;
    std::unique_ptr<FileStore> files;
    PortEnv env;
    PortThreadPool threads;
};

// The factory of the device table the driver uses (KESTROVA_DEVTABLE, else the table file in the
// registry's report folder); nullptr with error set when none is named or it cannot be reached.
std::unique_ptr<ChosenTableFactory> OpenDriverTables(Registry& registry, std::string& error);

// This driver's leadership when the registry turns standby on; nullptr with error empty when it
// is off, nullptr with error set when it is on but cannot be had (the table is a SQLite file,
// the build cannot reach PostgreSQL, the value is neither 0 nor 1).
std::unique_ptr<Leadership> OpenDriverLeadership(Registry& registry, const std::string& hostName,
                                                 std::int64_t processId, std::string& error);

// The watch that lets the status window's port threads run only while this driver leads; its
// state line goes to the window and, replaced whole at each change, to the file stateFile.
std::unique_ptr<LeadershipWatch> StartLeadershipWatch(std::unique_ptr<Leadership> leadership,
                                                      StatusWindowLogic& window,
                                                      DriverServices& driver,
                                                      const std::string& stateFile);

}  // namespace dravensil
