#pragma once
// What dravensil-host needs of the system it runs on: its arguments, the windows of the host
// link, and the wait for the request to stop. PosixHostSystem.cpp realises it with Unix-domain
// endpoints and SIGTERM/Ctrl-C, Win32HostSystem.cpp with real top-level windows and the
// console's Ctrl-C, Ctrl-Break and close, or one of the stand-in's windows being closed.
#include <memory>
#include <string>
#include <vector>

#include "platform/HostLink.h"

namespace dravensil::host {

// Used by the program's main thread only.
class HostSystem {
public:
    virtual ~HostSystem() = default;
    // The link through which the driver's windows are found and sent to.
    virtual HostLink& link() = 0;
    // Opens a window of one's own; nullptr with a message in error.
    virtual std::unique_ptr<Endpoint> openWindow(EndpointOptions options, std::string& error) = 0;
    // Where windows are looked for, as the end of the "no driver window" message (" in DIR"),
    // or empty where there is only one place.
    virtual std::string windowPlace() = 0;
    // Arms the stop requests before the windows open; false with a message in error.
    virtual bool armStop(std::string& error) = 0;
    // Handles the windows' requests until a stop request; false with a message in error when
    // waiting fails.
    virtual bool serveUntilStopped(const std::vector<std::unique_ptr<Endpoint>>& windows,
                                   std::string& error) = 0;
};

std::unique_ptr<HostSystem> makeHostSystem();

// The program's arguments after its name, in UTF-8 whatever the system's own encoding.
std::vector<std::string> utf8Arguments(int argc, char** argv);

}  // namespace dravensil::host
