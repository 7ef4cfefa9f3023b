#pragma once
// The state of one port thread as a whole, shared by its set-up, poll cycle and bookkeeping: the
// link, the table view, the devices and where the cycle stands. The dialogues see only the link
// and the device they serve. Owned and used by that thread alone.
#include <cstdint>
#include <memory>
#include <string>

#include "devtable/DevDataStruct.h"
#include "devtable/DevTable.h"
#include "link/DevPollState.h"
#include "link/DeviceCall.h"
#include "link/DeviceStates.h"
#include "link/PortEnv.h"
#include "link/PortLink.h"
#include "link/PortOwner.h"
#include "platform/NamedMutex.h"

namespace dravensil {

// The latest read on the port as the grid and the write scan see it. The poll cycle records
// each read's outcome here; a read without a text of its own leaves the text before it.
struct LatestRead {
    bool success = false;  // the latest visit's read ended well
    std::string prompt;    // text of the latest read that gave one
};

struct PortContext {
    PortContext(PortEnv& environment, PortOwner& portOwner, std::uint16_t comPort)
        : env(environment), owner(portOwner), link(environment, comPort) {}

    PortEnv& env;                         // process-wide services
    PortOwner& owner;                     // the status window
    PortLink link;                        // the port, its traffic and the frame buffer
    std::unique_ptr<DevTable> table;      // the thread's own view of its port's devices
    std::unique_ptr<NamedMutex> dbMutex;  // the host's database mutex
    bool windowVisible = false;           // status window visible, read at each pass
    bool writesEnabled = false;           // some served device has mode 1 or 3
    std::uint32_t owedPauseMs = 0;        // pause still to sleep before the next line or table use
    bool pendingWrite = false;            // a write for pendingDev runs before the next read
    std::uint16_t pendingDev = 0;         // device the next write command serves
    std::uint16_t resumeDev = 0;          // where the next pass starts
    std::uint16_t firstDevice = 0;        // device range of the view
    std::uint16_t lastDevice = 0;
    DeviceStates devices;   // the port's own devices of firstDevice..lastDevice
    LatestRead latestRead;  // written by the poll cycle only

    // Device d's state, which set-up must have made.
    DevPollState& dev(std::uint16_t d) { return devices.at(d); }
    const DevDataStruct& rec(std::uint16_t d) { return *devices.at(d).record; }
    // Served device d as its dialogues see it; its record must be present.
    DeviceCall call(std::uint16_t d) { return {d, *dev(d).record, dev(d)}; }
};

}  // namespace dravensil
