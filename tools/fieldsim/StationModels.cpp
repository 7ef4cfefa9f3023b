/*
 * Maps a station's model name to its handler. kModels lists the accepted names for validation and
 * messages. makeStationHandler builds the matching handler, passing the port's responder, the
 * station's model settings, or both, as each model needs. A name added to kModels also needs a
 * branch in makeStationHandler, which otherwise throws for it.
 */
#include "StationModels.h"

#include <stdexcept>

#include "AddressListModel.h"
#include "EventQueueModel.h"
#include "RawEchoModel.h"

namespace fieldsim {
namespace {

constexpr const char* kModels[] = {kModelModbus, kModelAddressList, kModelRawEcho,
                                   kModelEventQueue};

}  // namespace

bool isStationModel(const std::string& name) {
    for (const char* model : kModels) {
        if (name == model) {
            return true;
        }
    }
    return false;
}

std::string stationModelNames() {
    std::string names;
    for (const char* model : kModels) {
        // For example, "modbus, address_list, raw_echo, event_queue", in list order.
        names += (names.empty() ? "" : ", ") + std::string(model);
    }
    return names;
}

bool modelReplyPrefix(const std::string& model, bool portPrefix) {
    // For example, address_list on a prefixed port gives false, and modbus on an unprefixed port
    // gives false; only modbus on a prefixed port gives true.
    return model == kModelModbus && portPrefix;
}

std::unique_ptr<StationHandler> makeStationHandler(const StationConfig& config,
                                                   ModbusResponder& responder) {
    if (config.model == kModelModbus) {
        return std::make_unique<LibmodbusHandler>(responder);
    }
    if (config.model == kModelAddressList) {
        return std::make_unique<AddressListHandler>(responder);
    }
    if (config.model == kModelRawEcho) {
        // raw_echo is the one model built without the responder, from its model settings alone.
        return std::make_unique<RawEchoHandler>(config.modelConfig);
    }
    if (config.model == kModelEventQueue) {
        return std::make_unique<EventQueueHandler>(responder, config.modelConfig);
    }
    throw std::runtime_error("station " + std::to_string(config.id) + ": unknown model '" +
                             config.model + "'");
}

}  // namespace fieldsim
