#pragma once
// libmodbus as the slave side of a port: a libmodbus RTU context listens on a private
// pseudo-terminal; a request written into it comes back as libmodbus's reply. libmodbus is an
// implementation of the protocol independent of the driver's, so its replies are a fair check.
#include <modbus/modbus.h>

#include <memory>
#include <optional>

#include "Pty.h"
#include "StationHandler.h"

namespace fieldsim {

// Used by one port thread only.
class ModbusResponder {
public:
    // Throws std::runtime_error when the context cannot be set up.
    ModbusResponder();
    ~ModbusResponder();
    ModbusResponder(const ModbusResponder&) = delete;
    ModbusResponder& operator=(const ModbusResponder&) = delete;

    // libmodbus's reply to the request for the given tables; nullopt when libmodbus gives none
    // (bad CRC, broadcast, a request it cannot frame).
    std::optional<Bytes> reply(const Bytes& request, modbus_mapping_t& tables);

private:
    void drainReplies();

    PtyPair pty_;                  // master side: we write requests, read replies
    modbus_t* context_ = nullptr;  // listens on the line side
};

// The default station model: the standard functions answered by libmodbus.
class LibmodbusHandler final : public StationHandler {
public:
    explicit LibmodbusHandler(ModbusResponder& responder) : responder_(responder) {}
    std::optional<Bytes> answer(const Bytes& request, modbus_mapping_t& tables) override {
        return responder_.reply(request, tables);
    }

private:
    ModbusResponder& responder_;
};

}  // namespace fieldsim
