#pragma once
// The device model behind a station number. The default model answers the standard Modbus
// functions through libmodbus; other device models plug in here per station.
#include <modbus/modbus.h>

#include <optional>

#include "RtuFrame.h"

namespace fieldsim {

class StationHandler {
public:
    virtual ~StationHandler() = default;
    // Answers one request: station number through CRC, radio prefix removed, CRC in the Modbus
    // byte order. Returns the reply frame (CRC in the Modbus order), or nullopt for no reply.
    // tables are the station's coils, inputs and registers. Called on the port's thread with
    // the station's lock held.
    virtual std::optional<Bytes> answer(const Bytes& request, modbus_mapping_t& tables) = 0;
    // Called once with the station's tables when the station is built, before any request:
    // a model whose state shows in the tables puts it there.
    virtual void attach(modbus_mapping_t& /*tables*/) {}
};

}  // namespace fieldsim
