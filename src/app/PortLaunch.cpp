/*
 * Starts port threads for the launcher, and decides how the process ends when the window cannot
 * start or has ended.
 */
#include "app/PortLaunch.h"

#include <cstdio>
#include <cstdlib>

#include "poll/PortThread.h"

namespace dravensil {

std::function<void(const PortSlot&)> PortThreadStarter(PortThreadPool& threads, PortEnv& env) {
    return [&threads, &env](const PortSlot& slot) {
        PortOwner* owner = slot.owner;
        const std::uint16_t port = slot.portNumber;
        // owner and port are copied out of the slot, so the thread does not depend on the slot
        // afterwards.
        threads.start([&env, owner, port] { PortThread(env, *owner, port); });
    };
}

int StartFailureStatus(const std::string& error, const std::string& tableError) {
    // error takes precedence over tableError.
    const std::string& shown = error.empty() ? tableError : error;
    if (shown.empty())
        return 0;
    std::fprintf(stderr, "dravensil: %s\n", shown.c_str());
    return 1;
}

void EndProcessIfThreadsRun(PortThreadPool& threads) {
    if (threads.running() > 0) {
        std::fflush(nullptr);
        // _Exit skips destructors, so the objects the running threads use are not torn down under
        // them.
        std::_Exit(0);
    }
}

}  // namespace dravensil
