#pragma once
// The body of one port thread: set-up, then the poll cycle until the host goes or the window
// closes. Everything outside the process comes in through PortEnv.
#include <cstdint>
#include <string>

#include "devtable/DevTable.h"
#include "platform/Clock.h"
#include "platform/FileStore.h"
#include "platform/HostLink.h"
#include "platform/IniFile.h"
#include "platform/NamedMutex.h"
#include "platform/Registry.h"
#include "platform/SerialPort.h"
#include "poll/PortOwner.h"
#include "poll/Traffic.h"

namespace dravensil {

// The process-wide services a port thread uses. Thread safety: all shared by every port thread.
struct PortEnv {
    Clock& clock;
    SerialOpener& serial;
    HostLink& host;
    DevTableFactory& tables;
    MutexProvider& mutexes;
    IniStore& ini;
    Registry& registry;
    ReportFolder& reportFolder;
    FileStore& files;        // self-defined type files
    std::string reportPath;  // the host's report folder as read at start-up (may be empty)
};

// Runs one port thread for COM port portNumber (1..256) on behalf of owner. Returns 1 when the
// poll cycle ended, 0 after an early end of the set-up.
int PortThread(PortEnv& env, PortOwner& owner, std::uint16_t portNumber);

}  // namespace dravensil
