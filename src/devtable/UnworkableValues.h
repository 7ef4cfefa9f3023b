#pragma once
// Values of a device record that are taken as given but can never work. The table tool's import
// and the driver's set-up check each warn about them, naming the device and the field.
#include <string_view>
#include <vector>

#include "devtable/DevDataStruct.h"

namespace dravensil {

// One field whose value can never work.
struct UnworkableValue {
    std::string_view field;  // the field by its name in a device list
    std::string_view why;    // the value and what it does: "is 0: ..."
};

// The record's unworkable values, in field order: replyTimeout 0, baudRate 0, and count 0 on a
// device that the poll cycle reads with the standard read.
std::vector<UnworkableValue> UnworkableValues(const DevDataStruct& record);

}  // namespace dravensil
