#pragma once
// Everything outside a port thread, as fakes: a virtual clock, scripted serial lines, an
// in-memory table, a recording host link and status window, scriptable named mutexes and an
// empty configuration. A test or fuzz target adds the PortContext of the port it runs:
//
//   struct MyRig : FakePortWorld {
//       PortContext ctx{env, owner, 2};
//   };
#include "fakes/EmptyConfig.h"
#include "fakes/FakeNamedMutex.h"
#include "fakes/MemoryDevTable.h"
#include "fakes/MemoryFileStore.h"
#include "fakes/RecordingHostLink.h"
#include "fakes/RecordingPortOwner.h"
#include "fakes/ScriptedSerialPort.h"
#include "fakes/VirtualClock.h"
#include "link/Traffic.h"
#include "platform/Clock.h"
#include "poll/PortThread.h"

namespace dravensil {

struct FakePortWorld {
    VirtualClock clock;
    ScriptedSerialOpener opener{clock};
    RecordingHostLink host;
    MemoryDevTable table;
    FakeMutexProvider mutexes;
    NoIni ini;
    NoRegistry registry;
    ReportFolder folder;
    MemoryFileStore files;
    PortEnv env{clock, opener, host, table, mutexes, ini, registry, folder, files, ""};
    RecordingPortOwner owner;
};

}  // namespace dravensil
