#pragma once
// The device models a station can run, chosen by the station's "model" key. New models are
// added here: a name and a StationHandler that answers their requests.
#include <memory>
#include <string>

#include "ModbusResponder.h"
#include "SimConfig.h"
#include "StationHandler.h"

namespace fieldsim {

// "modbus": the standard functions 1-6, 15 and 16 answered by libmodbus.
inline constexpr const char* kModelModbus = "modbus";

bool isStationModel(const std::string& name);
// The known names, for messages.
std::string stationModelNames();

// The handler for the station's model; responder is the port's libmodbus responder, which
// models may use for the standard functions.
std::unique_ptr<StationHandler> makeStationHandler(const StationConfig& config,
                                                   ModbusResponder& responder);

}  // namespace fieldsim
