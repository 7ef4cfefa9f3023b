/*
 * deviceOn builds a value-initialised device record with the given port path, station and enabled
 * flag, plus a non-zero area kind and period.
 */
#pragma once
// Device records for the window tests.
#include <cstdint>
#include <string_view>

#include "devtable/DevDataStruct.h"

namespace dravensil {

inline DevDataStruct deviceOn(std::string_view portPath, std::uint16_t station,
                              std::uint8_t enabled = 1) {
    DevDataStruct record{};
    setFieldText(record.portPath, portPath);
    record.station = station;
    record.enabled = enabled;
    record.areaKind = 0x4;
    record.period = 1;
    return record;
}

}  // namespace dravensil
