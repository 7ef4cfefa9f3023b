#pragma once
// The state of one port thread, shared by its set-up, poll cycle, reads, writes and bookkeeping.
// Owned and used by that thread alone.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "devtable/DevDataStruct.h"
#include "devtable/DevTable.h"
#include "link/LineStats.h"
#include "link/PortEnv.h"
#include "link/PortOwner.h"
#include "link/Traffic.h"
#include "platform/NamedMutex.h"
#include "platform/SerialPort.h"
#include "serial/Frame.h"

namespace dravensil {

class CKsSelfTypeDoc;  // a loaded self-defined device type (config/)
struct AddonInfo;      // a parsed add-on entry (config/)

// Runtime state of one device number of the port.
struct DevPollState {
    std::unique_ptr<DevDataStruct> record;     // own copy of the parameters; absent = not served
    std::shared_ptr<CKsSelfTypeDoc> selfType;  // loaded for area kind 0x80
    std::shared_ptr<AddonInfo> addonInfo;      // parsed for the add-on kinds
    std::uint8_t failCount = 1;        // consecutive failed polls; 0 = online, 1 at start = unknown
    std::uint8_t failLimit = 0;        // failed polls after which the device is offline
    std::uint16_t readCount = 0;       // good reads shown in the grid
    std::uint16_t writeCount = 0;      // writes shown in the grid
    std::int32_t periodCounter = 100;  // visits counted towards the period; negative holds back
    std::uint16_t frameDelay = 5;      // ms slept after each good exchange
    std::uint16_t ordinal = 0;         // 1-based position among the port's enabled devices
    bool periodFromTable = false;      // reload the period from the table at every visit
    std::uint8_t crcOrder = 0;         // CRC byte order of the device's frames
    bool storeFailing = false;         // a store of its records failed, none succeeded since

    bool served() const { return record && record->enabled == 1; }
};

// Outcome of a write command, handed to the after-write bookkeeping.
struct WriteFlags {
    bool writeTaken = false;  // the command was taken from the table
    bool writeAcked = false;  // the last request of the command was acknowledged
};

// The latest read on the port as the grid and the write scan see it. The poll cycle records
// each read's outcome here; a read without a text of its own leaves the text before it.
struct LatestRead {
    bool success = false;  // the latest visit's read ended well
    std::string prompt;    // text of the latest read that gave one
};

struct PortContext {
    PortContext(PortEnv& environment, PortOwner& portOwner, std::uint16_t comPort)
        : env(environment),
          owner(portOwner),
          portNumber(comPort),
          traffic{environment.host, environment.ini, environment.registry, environment.clock,
                  environment.reportFolder} {}

    PortEnv& env;                         // process-wide services
    PortOwner& owner;                     // the status window
    std::uint16_t portNumber;             // COM number 1..256
    TrafficSinks traffic;                 // where frame records and data-log lines go
    std::unique_ptr<DevTable> table;      // the thread's own view of its port's devices
    std::unique_ptr<NamedMutex> dbMutex;  // the host's database mutex
    std::unique_ptr<SerialPort> port;     // the open port; null after a failed re-open
    bool commWindowPresent = false;       // communication-data window found at start
    bool windowVisible = false;           // status window visible, read at each pass
    bool writesEnabled = false;           // some served device has mode 1 or 3
    std::uint32_t owedPauseMs = 0;        // pause still to sleep before the next line or table use
    bool pendingWrite = false;            // a write for pendingDev runs before the next read
    std::uint16_t pendingDev = 0;         // device the next write command serves
    std::uint16_t resumeDev = 0;          // where the next pass starts
    std::uint16_t firstDevice = 0;        // device range of the view
    std::uint16_t lastDevice = 0;
    std::vector<DevPollState> devices;                     // indexed by device number 0..lastDevice
    std::array<std::uint8_t, kReceiveBufferSize> frame{};  // request building and reply reading
    LatestRead latestRead;                                 // written by the poll cycle only
    LineStatsBook lineStats{portNumber};                   // per-device line statistics

    DevPollState& dev(std::uint16_t d) { return devices[d]; }
    const DevDataStruct& rec(std::uint16_t d) { return *devices[d].record; }
};

// Reports one frame of device d: a frame record when the communication-data window was present
// at start, then a data-log line when the device has option 0x80.
void ReportFrame(PortContext& ctx, std::uint16_t d, FrameDirection direction,
                 const std::uint8_t* bytes, std::size_t count);

// Sends a request frame of device d through the port (radio prefix + frame), reporting it.
// Returns the bytes the port accepted, prefix included (0 when nothing went out).
std::size_t SendRequest(PortContext& ctx, std::uint16_t d, const std::uint8_t* frame,
                        std::size_t length);

// Opens the port anew with device d's line settings; false (port none) when that fails.
bool ReopenPort(PortContext& ctx, std::uint16_t d);

}  // namespace dravensil
