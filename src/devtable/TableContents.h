#pragma once
// Everything a device table holds, of every driver: the devices' parameter records, the
// 1030-byte records by number, the holds and the line statistics. What `dravensil-table copy`
// reads from one table and writes into another, whatever engine keeps either.
#include <cstdint>
#include <string>
#include <vector>

#include "devtable/DeviceEntry.h"
#include "devtable/LineStatsRow.h"
#include "devtable/RecordBuffer.h"

namespace dravensil {

struct TableContents {
    struct Device {
        std::string driver;
        DeviceEntry entry;
    };
    struct Record {
        std::string driver;
        std::uint16_t number;
        RecordBuffer content;
    };
    struct Hold {
        std::string driver;
        std::uint16_t device;
    };
    struct Stats {
        std::string driver;
        LineStatsRow row;
    };
    std::vector<Device> devices;  // by driver and number
    std::vector<Record> records;  // by driver and number
    std::vector<Hold> holds;      // by driver and device
    std::vector<Stats> stats;     // by driver, port and device
};

// What a table already holds, for the message that refuses to copy into it.
struct TableCounts {
    std::int64_t devices = 0;
    std::int64_t records = 0;
    std::int64_t holds = 0;
    std::int64_t stats = 0;

    bool empty() const { return devices == 0 && records == 0 && holds == 0 && stats == 0; }
};

}  // namespace dravensil
