// dravensil-host: stands in for the host program. It opens the host's main window (its user data
// is the host language), optionally the communication-data and event windows, which print the
// records they receive, and holds the host's named mutexes until asked to stop. Its commands
// close-driver and show-driver send the driver's window the host's close and show requests.
#include <string>
#include <vector>

#include "HostProgram.h"
#include "HostSystem.h"

int main(int argc, char** argv) {
    const std::vector<std::string> arguments = dravensil::host::utf8Arguments(argc, argv);
    const auto system = dravensil::host::makeHostSystem();
    return dravensil::host::runHost(arguments, *system);
}
