#pragma once
// What the simulated field consists of, as read from the command line and the config file.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Fault.h"

namespace fieldsim {

// One data table of a station (coils, discrete inputs, holding or input registers).
struct AreaConfig {
    std::uint32_t start = 0;            // first data address (as on the wire, 0-based)
    std::uint32_t count = 10000;        // number of coils, inputs or registers
    std::vector<std::uint16_t> values;  // initial values from start on; the rest are 0
};

// One Modbus slave behind a port.
struct StationConfig {
    int id = 1;                       // station number 1..247
    std::string model = "modbus";     // device model that answers its requests
    std::optional<bool> replyPrefix;  // two bytes ahead of each reply; default: port's prefix
    bool swappedCrc = false;          // CRC high byte first, both ways
    AreaConfig coils;                 // function 1, 5, 15
    AreaConfig discreteInputs;        // function 2
    AreaConfig holdingRegisters;      // function 3, 6, 16
    AreaConfig inputRegisters;        // function 4
    FaultSpec fault;                  // fault active from the start
};

// One simulated COM port.
struct PortConfig {
    std::string name;                     // "COM3"
    std::string link;                     // published path; default <dir>/<name>
    bool prefix = true;                   // requests carry the two-byte radio prefix
    int gapMs = 5;                        // silence that ends a frame of unknown length
    std::vector<StationConfig> stations;  // slaves on this line
};

// The whole field.
struct SimConfig {
    std::string dir;           // where port links (and the socket) go by default
    std::string socketPath;    // control socket; default <dir>/fieldsim.sock
    std::string registryPath;  // registry stand-in to update; empty = none
    std::string reportPath;    // ReportPath value written with the registry
    std::vector<PortConfig> ports;
};

}  // namespace fieldsim
