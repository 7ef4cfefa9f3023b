/*
 * Gives the COM path a port view filters on and disables records of devices wired to any other
 * port; port 0 filters nothing.
 */
#include "devtable/PortView.h"

namespace dravensil {

std::string PortPathOfView(std::uint16_t portNumber) {
    return portNumber == 0 ? std::string() : "\\\\.\\COM" + std::to_string(portNumber);
}

void KeepOnlyThePortsDevice(DevDataStruct& record, const std::string& portPath) {
    if (!portPath.empty() && fieldText(record.portPath) != portPath)
        record.enabled = 0;
}

}  // namespace dravensil
