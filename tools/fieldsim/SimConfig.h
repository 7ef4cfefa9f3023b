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

// One queued event of an event-queue station: the fields of its 32-byte record.
struct EventConfig {
    std::uint16_t record = 0;   // record number (register 0)
    std::uint16_t number = 0;   // a number shown last in the event line (register 1)
    std::uint16_t alarm = 0;    // alarm kind, 0..4 known (register 2)
    std::uint16_t year = 2000;  // full year; the record holds year - 2000 (register 3)
    std::uint16_t month = 1;    // register 4
    std::uint16_t day = 1;      // register 5
    std::uint16_t hour = 0;     // register 6
    std::uint16_t minute = 0;   // register 7
    std::uint16_t second = 0;   // register 8
    std::uint16_t value = 0;    // the value shown after the time (register 9)
};

// Settings of the models beyond the standard functions.
struct ModelConfig {
    std::optional<std::vector<std::uint8_t>> rawReply;  // raw_echo: fixed reply; none = echo
    bool rawReplyCrc = false;         // raw_echo: a Modbus CRC is appended to the fixed reply
    bool rawRequireCrc = false;       // raw_echo: requests without a valid CRC go unanswered
    std::vector<EventConfig> events;  // event_queue: events queued at start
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
    ModelConfig modelConfig;          // settings of the chosen model
};

// One simulated COM port.
struct PortConfig {
    std::string name;                     // "COM3"
    std::string link;                     // published path; default <dir>/<name>
    std::string listen;                   // tcp:// or rfc2217:// URL to serve instead of a pty
    bool prefix = true;                   // requests carry the two-byte radio prefix
    int gapMs = 5;                        // silence that ends a frame of unknown length
    int dropSilentSeconds = 0;            // a TCP client silent this long is dropped; 0 never
    std::vector<StationConfig> stations;  // slaves on this line
};

// The whole field.
struct SimConfig {
    std::string dir;           // where port links (and the socket) go by default
    std::string socketPath;    // control socket; default <dir>/fieldsim.sock
    std::string registryPath;  // registry stand-in to update; empty = none
    std::string reportPath;    // ReportPath value written with the registry
    std::string requestLog;    // file each request is appended to; empty = none
    std::vector<PortConfig> ports;
};

}  // namespace fieldsim
