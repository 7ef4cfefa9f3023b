// The table tool's device-list import (TOML) on any text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "DeviceListImport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dravensil::DeviceList list;
    std::string error;
    dravensil::parseDeviceList(std::string(reinterpret_cast<const char*>(data), size),
                               "devices.toml", list, error);
    return 0;
}
