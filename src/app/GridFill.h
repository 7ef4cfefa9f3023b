#pragma once
// Builds the status grid from the whole-driver table view: header texts, one row per device
// (hidden unless the device is served) and the marks of the used serial ports.
#include <cstdint>

#include "app/GridModel.h"
#include "app/PortTable.h"
#include "devtable/DevTable.h"

namespace dravensil {

// Fills model and ports from view; false (nothing filled) when the view holds no device
// (last device number below the first).
bool FillGrid(DevTable& view, std::uint8_t language, PortOwner* owner, GridModel& model,
              PortTable& ports);

}  // namespace dravensil
