#pragma once
// Hot standby: a thread of its own that takes leadership for this driver when it can, lets the
// status window start the port threads only once it leads, and fences them off as soon as the
// leadership is lost. Every call it makes on the leadership has a deadline, so that a dead
// network never holds it; the window thread never waits for it.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "devtable/Leadership.h"
#include "platform/Registry.h"

namespace dravensil {

// The registry key and value that turn standby on ("1") or off ("0", or no value).
inline constexpr const char* kStandbyKey = "HKEY_LOCAL_MACHINE\\Software\\Dravensil";
inline constexpr const char* kStandbyValue = "Standby";

// The bounds of the watch, in milliseconds. A waiting driver tries for leadership every
// kLeadRetryMs. A leader waits kLeadCheckWaitMs on its leadership connection, then checks it
// within kLeadCheckDeadlineMs. A lost leadership ends every port thread within kFenceStopMs (or
// the process ends, closing every port with it). A driver that takes leadership starts polling
// kLeadHoldOffMs later, so that a leader whose session was just ended has stopped by then.
inline constexpr int kLeadRetryMs = 500;
inline constexpr int kLeadTryDeadlineMs = 2000;
inline constexpr int kLeadCheckWaitMs = 500;
inline constexpr int kLeadCheckDeadlineMs = 1500;
inline constexpr int kFenceStopMs = 2000;
inline constexpr int kLeadHoldOffMs = 2500;
// A driver that lost leadership tries again only after kLeadBackOffMs, so that the other driver,
// which tries every kLeadRetryMs, takes it over (the reason an administrator ends a session).
inline constexpr int kLeadBackOffMs = 2000;
// From the leader's last answered check to its last port closed, at most.
inline constexpr int kFenceBoundMs = kLeadCheckWaitMs + kLeadCheckDeadlineMs + kFenceStopMs;

// Whether the registry turns standby on; false with error set when the value is neither "0"
// nor "1".
bool ReadStandbySetting(Registry& registry, bool& on, std::string& error);

// What the watch does to the driver; every member is called on the watch's own thread.
struct LeadershipHooks {
    std::function<void()> lead;                  // start the port threads (posted to the window)
    std::function<void()> fence;                 // make every port thread end, start no more
    std::function<void()> fenced;                // every port thread has ended after a fence
    std::function<int()> threadsRunning;         // port threads not yet ended
    std::function<void(std::string)> showState;  // the state line for the window
    std::function<std::int64_t()> nowMs;         // wall-clock time, ms since 1970
};

class LeadershipWatch {
public:
    // Starts the watch; the driver waits until it leads.
    LeadershipWatch(std::unique_ptr<Leadership> leadership, LeadershipHooks hooks);
    // Stops the watch (see stop).
    ~LeadershipWatch();
    LeadershipWatch(const LeadershipWatch&) = delete;
    LeadershipWatch& operator=(const LeadershipWatch&) = delete;

    // Asks the watch to end and waits up to ms for it; false when it is still in a call then
    // (the process must end without destroying what it uses).
    bool stop(int ms);

private:
    void run();
    // Waits ms unless asked to stop; true when asked.
    bool pause(int ms);
    void waitFor(const std::string& why);
    void leadNow();
    void loseLead();

    std::unique_ptr<Leadership> leadership_;
    LeadershipHooks hooks_;
    std::mutex lock_;
    std::condition_variable wake_;
    bool stopping_ = false;  // guarded by lock_
    bool ended_ = false;     // guarded by lock_
    bool leads_ = false;
    std::int64_t sinceMs_ = 0;
    std::thread thread_;
};

// The file in the host-link folder where a standby driver keeps its state line, for
// `dravensil --check`.
inline constexpr const char* kStandbyStateFile = "dravensil-standby";

// The state line of a standby driver: "Leads since HH:MM:SS", "Waits since HH:MM:SS; leader
// HOST pid PID since HH:MM:SS" (local time), or with "; no leader" / "; <why>".
std::string LeadingText(std::int64_t sinceMs);
std::string WaitingText(std::int64_t sinceMs, const LeaderInfo* leader, const std::string& why);

}  // namespace dravensil
