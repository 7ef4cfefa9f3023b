#pragma once
// The process-wide services a port thread uses: everything outside the process comes in here.
#include <string>

#include "devtable/DevTable.h"
#include "link/Traffic.h"
#include "platform/Clock.h"
#include "platform/FileStore.h"
#include "platform/HostLink.h"
#include "platform/IniFile.h"
#include "platform/NamedMutex.h"
#include "platform/Registry.h"
#include "platform/SerialPort.h"

namespace dravensil {

// Thread safety: all shared by every port thread.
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

}  // namespace dravensil
