#pragma once
// Reading a device list (TOML, UTF-8) for the table tool: a driver name and [[device]] tables,
// each naming DevDataStruct fields; texts are stored as GBK.
#include <string>
#include <vector>

#include "devtable/DevTableEditor.h"

namespace dravensil {

struct DeviceList {
    std::string driver;                // the driver key; empty when the file has none
    std::vector<DeviceEntry> devices;  // in file order
    // "<file>:<line>: device <n>: field '<name>' is 0: ...": values taken that can never work.
    std::vector<std::string> warnings;
};

// The record of a device whose list names only the required fields (number, station, areaKind,
// portPath): every other field takes the value a working line needs.
DevDataStruct DefaultDeviceRecord();

// Parses the text of fileName. On failure returns false and sets error to
// "<file>:<line>: <what>", naming the field where one is at fault; a device without one of the
// required fields is such a fault.
bool parseDeviceList(const std::string& text, const std::string& fileName, DeviceList& out,
                     std::string& error);

}  // namespace dravensil
