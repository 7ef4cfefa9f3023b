#pragma once
// The link of one port thread: the open port and how to open it anew, the clock, the frame
// buffer, where the traffic goes and the line statistics of the requests. Every dialogue talks
// through it; owned and used by its port thread alone.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "link/DeviceCall.h"
#include "link/LineStats.h"
#include "link/PortEnv.h"
#include "link/Traffic.h"
#include "platform/Clock.h"
#include "platform/HostLink.h"
#include "platform/SerialPort.h"
#include "serial/Frame.h"

namespace dravensil {

struct PortLink {
    PortLink(PortEnv& env, std::uint16_t comPort)
        : clock(env.clock),
          serial(env.serial),
          host(env.host),
          portNumber(comPort),
          traffic{env.host, env.ini, env.registry, env.clock, env.reportFolder} {}

    Clock& clock;
    SerialOpener& serial;              // opens the port anew
    HostLink& host;                    // frame and message records
    std::uint16_t portNumber;          // COM number 1..256
    TrafficSinks traffic;              // where data-log lines go
    std::unique_ptr<SerialPort> port;  // the open port; null after a failed re-open
    bool portFailed = false;           // a call on the port opened last reported a failure
    std::uint64_t reopenAfterMs = 0;   // monotonic time from which a failure may re-open it
    bool commWindowPresent = false;    // communication-data window found at start
    std::array<std::uint8_t, kReceiveBufferSize> frame{};  // request building and reply reading
    LineStatsBook lineStats{portNumber};                   // per-device line statistics
};

// Reports one frame of the device: a frame record when the communication-data window was
// present at start, then a data-log line when the device has option 0x80.
void ReportFrame(PortLink& link, DeviceCall device, FrameDirection direction,
                 const std::uint8_t* bytes, std::size_t count);

// Sends a request frame of the device through the port (radio prefix + frame), reporting it.
// Returns the bytes the port accepted, prefix included (0 when nothing went out).
std::size_t SendRequest(PortLink& link, DeviceCall device, const std::uint8_t* frame,
                        std::size_t length);

// Opens the port anew with the line settings of record; false (port none) when that fails.
// The port it opens reports each failure of its calls (a count below 0, a purge refused) in
// portFailed, which the re-open clears.
bool ReopenPort(PortLink& link, const DevDataStruct& record);

// Least time between two re-opens that a port failure asks for, as the set-up's retries keep.
inline constexpr std::uint32_t kPortReopenRhythmMs = 3000;

// Whether a due visit re-opens the port before its attempt: for a device that keeps failing
// (failCount above 1) at every such visit; for a port that is not open or whose calls reported a
// failure at the first due visit from reopenAfterMs on (kPortReopenRhythmMs after the latest
// open), whatever the device's counters say (a write-only device, a failLimit of 0 or 1, never
// rise above 1).
bool ReopenDue(const PortLink& link, std::uint8_t failCount);

}  // namespace dravensil
