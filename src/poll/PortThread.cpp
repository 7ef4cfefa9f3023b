/*
 * Runs one port thread from start to end: set-up, a first 30 ms pause, the poll cycle, a forced
 * final store of the line statistics, then release of what the thread holds.
 */
#include "poll/PortThread.h"

#include "link/PortContext.h"
#include "poll/LineStatsStore.h"
#include "poll/PollCycle.h"
#include "poll/PortSetUp.h"

namespace dravensil {
namespace {

inline constexpr std::uint32_t kFirstPassDelayMs = 30;

}  // namespace

int PortThread(PortEnv& env, PortOwner& owner, std::uint16_t portNumber) {
    PortContext ctx(env, owner, portNumber);
    if (!SetUpPortThread(ctx))
        return 0;
    env.clock.sleepMs(kFirstPassDelayMs);
    RunPollCycle(ctx);
    StoreLineStats(ctx, true);
    ReleasePortContext(ctx);
    return 1;
}

}  // namespace dravensil
