#pragma once
// What makes a table view a port view, the same on every engine: it covers the driver's whole
// device range, but only the devices wired to its COM port report enabled.
#include <cstdint>
#include <string>

#include "devtable/DevDataStruct.h"

namespace dravensil {

// The path of COM port portNumber as device records name it ("\\.\COM<n>"); empty for 0, the
// driver view, which serves every device.
std::string PortPathOfView(std::uint16_t portNumber);

// Switches the record off unless its device is wired to portPath (empty: every device stays).
void KeepOnlyThePortsDevice(DevDataStruct& record, const std::string& portPath);

}  // namespace dravensil
