#pragma once
// dravensil-host's commands, the same on every system: serve the host's windows, or send the
// driver's window its close or show request.
#include <span>
#include <string>

#include "HostSystem.h"

namespace dravensil::host {

// Runs the command the arguments (after the program name, UTF-8) ask for; the exit status.
int runHost(std::span<const std::string> arguments, HostSystem& system);

}  // namespace dravensil::host
