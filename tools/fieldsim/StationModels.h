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
// "address_list": function 0x64 sub-function 4 reads listed holding registers.
inline constexpr const char* kModelAddressList = "address_list";
// "raw_echo": any request gets a configured reply, or its own bytes back.
inline constexpr const char* kModelRawEcho = "raw_echo";
// "event_queue": event count in holding register 0x21FF, records fetched by function 0x62.
inline constexpr const char* kModelEventQueue = "event_queue";

bool isStationModel(const std::string& name);
// The known names, for messages.
std::string stationModelNames();

// Whether replies of the model carry the two-byte prefix when the station does not say:
// the standard model follows the port; the models of the extended dialogues reply without it,
// as those dialogues read replies from their first byte.
bool modelReplyPrefix(const std::string& model, bool portPrefix);

// The handler for the station's model; responder is the port's libmodbus responder, which
// models may use for the standard functions.
std::unique_ptr<StationHandler> makeStationHandler(const StationConfig& config,
                                                   ModbusResponder& responder);

}  // namespace fieldsim
