#pragma once
// One simulated slave: its tables, options, fault and counters. The port thread answers
// requests with it while the control socket reads and changes it; both hold lock.
#include <modbus/modbus.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Fault.h"
#include "SimConfig.h"
#include "StationHandler.h"

namespace fieldsim {

enum class Area { Coils, DiscreteInputs, HoldingRegisters, InputRegisters };

// "co", "di", "hr", "ir" (also "coils", "inputs", "holding", "input").
std::optional<Area> areaFromName(const std::string& name);
const char* areaName(Area area);

struct MappingDeleter {
    void operator()(modbus_mapping_t* mapping) const { modbus_mapping_free(mapping); }
};
using Mapping = std::unique_ptr<modbus_mapping_t, MappingDeleter>;

// Request and reply counts of a station.
struct StationCounters {
    std::uint64_t requests = 0;  // frames addressed to this station (broadcasts included)
    std::uint64_t replies = 0;   // replies put on the line
    std::uint64_t faulted = 0;   // requests answered under a fault (or left unanswered by one)
};

struct Station {
    int id = 0;                               // station number
    std::string label;                        // "COM3:1" in messages and stats
    std::mutex lock;                          // guards everything below
    bool replyPrefix = true;                  // two bytes ahead of each reply
    bool swappedCrc = false;                  // CRC high byte first, both ways
    Mapping tables;                           // coils, inputs and registers
    FaultSpec fault;                          // active fault
    StationCounters counters;                 // what happened so far
    Bytes lastRequest;                        // latest request as it came, prefix included
    std::optional<std::uint16_t> counting;    // holding register raised by 1 at each request
    std::unique_ptr<StationHandler> handler;  // the device model
};

// Builds the tables of a station with their initial values. Throws std::runtime_error.
Mapping makeTables(const StationConfig& config);

// Writes values from address on (bits take 0 or 1); false with error when the range is outside
// the area or a bit value is not 0 or 1.
bool writeArea(modbus_mapping_t& tables, Area area, std::uint32_t address,
               const std::vector<std::uint32_t>& values, std::string& error);

// Raises the station's counting register, if it has one, by 1 (wrapping at 65535). The caller
// holds station.lock.
void raiseCountingRegister(Station& station);

// Reads count values from address on; false with error when the range is outside the area.
bool readArea(const modbus_mapping_t& tables, Area area, std::uint32_t address, std::uint32_t count,
              std::vector<std::uint16_t>& values, std::string& error);

}  // namespace fieldsim
