#pragma once
// All simulated ports of one fieldsim process.
#include <memory>
#include <string>
#include <vector>

#include "SimPort.h"

namespace fieldsim {

struct Field {
    std::vector<std::unique_ptr<SimPort>> ports;  // in the order they were configured
};

// The station named "COM3:1", or "1" when exactly one port has station 1; nullptr with error.
Station* findStation(const Field& field, const std::string& name, std::string& error);

}  // namespace fieldsim
