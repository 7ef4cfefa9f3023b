#pragma once
// The port threads of the running driver: how the launcher starts one, and how the process
// ends with the window while some may still be releasing their ports.
#include <functional>

#include "app/PortTable.h"
#include "app/PortThreadPool.h"
#include "link/PortEnv.h"

namespace dravensil {

// Starts the port thread of a slot on threads with the process's services. env and threads
// must outlive every thread started.
std::function<void(const PortSlot&)> PortThreadStarter(PortThreadPool& threads, PortEnv& env);

// Called when the window has ended. While port threads still run, the process ends at once
// with status 0 (output flushed): they end with it, and the objects they use are left in place
// rather than destroyed under them. Returns when no thread runs.
void EndProcessIfThreadsRun(PortThreadPool& threads);

}  // namespace dravensil
