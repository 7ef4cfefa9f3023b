#include "StationModels.h"

#include <stdexcept>

namespace fieldsim {

bool isStationModel(const std::string& name) {
    return name == kModelModbus;
}

std::string stationModelNames() {
    return kModelModbus;
}

std::unique_ptr<StationHandler> makeStationHandler(const StationConfig& config,
                                                   ModbusResponder& responder) {
    if (config.model == kModelModbus) {
        return std::make_unique<LibmodbusHandler>(responder);
    }
    throw std::runtime_error("station " + std::to_string(config.id) + ": unknown model '" +
                             config.model + "'");
}

}  // namespace fieldsim
