#pragma once
// The device record the engine tests, benchmarks and fuzzers start from: station 1, holding
// registers (kind 0x4) in units of two bytes, enabled, polled every pass, three failed polls to
// offline, on portPath with the line every fake port accepts (radio address "12", 9600 baud,
// 8 data bits, 1 stop bit, no parity, no extra delay). Callers change what their test is about.
#include <string_view>

#include "devtable/DevDataStruct.h"

namespace dravensil {

inline DevDataStruct TestDevice(std::string_view portPath) {
    DevDataStruct rec{};
    rec.station = 1;
    rec.areaKind = 0x4;
    rec.unitSelector = 2;
    rec.enabled = 1;
    rec.period = 1;
    rec.failLimit = 3;
    setFieldText(rec.radioAddress, "12");
    setFieldText(rec.portPath, portPath);
    rec.baudRate = 9600;
    rec.dataBits = 8;
    rec.stopBits = 1.0f;
    setFieldText(rec.parity, "NONE");
    setFieldText(rec.delayText, "0");
    return rec;
}

}  // namespace dravensil
