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
};

// Parses the text of fileName. On failure returns false and sets error to
// "<file>:<line>: <what>", naming the field where one is at fault.
bool parseDeviceList(const std::string& text, const std::string& fileName, DeviceList& out,
                     std::string& error);

}  // namespace dravensil
