#pragma once
// The port threads of the running driver: how the launcher starts one, and how the process
// ends with the window while some may still be releasing their ports.
#include <functional>
#include <string>

#include "app/PortTable.h"
#include "app/PortThreadPool.h"
#include "link/PortEnv.h"

namespace dravensil {

// Starts the port thread of a slot on threads with the process's services. env and threads
// must outlive every thread started.
std::function<void(const PortSlot&)> PortThreadStarter(PortThreadPool& threads, PortEnv& env);

// The exit status when the status window could not start: 0, silently, when the table simply
// names no device to serve (error and tableError empty); otherwise 1, with error (or, when it is
// empty, the table's own) on standard error.
int StartFailureStatus(const std::string& error, const std::string& tableError);

// Called when the window has ended. While port threads still run, the process ends at once
// with status 0 (output flushed): they end with it, and the objects they use are left in place
// rather than destroyed under them. Returns when no thread runs.
void EndProcessIfThreadsRun(PortThreadPool& threads);

}  // namespace dravensil
