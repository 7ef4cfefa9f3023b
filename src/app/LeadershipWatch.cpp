/*
 * Runs the hot-standby loop on its own thread. While waiting it tries to take leadership, and
 * while leading it keeps checking it. When the lead is lost it fences the port threads and waits
 * for them to end. All effects on the driver go through LeadershipHooks. stop and pause share one
 * mutex and condition variable, so a stop request wakes any wait at once. State lines go to
 * showState and to standard output.
 */
#include "app/LeadershipWatch.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace dravensil {
namespace {

using Steady = std::chrono::steady_clock;

// The state line also goes to standard output, one line per change, for the operator's log.
void tell(const std::string& line) {
    std::printf("dravensil: %s\n", line.c_str());
    std::fflush(stdout);
}

}  // namespace

bool ReadStandbySetting(Registry& registry, bool& on, std::string& error) {
    const std::optional<std::string> value = registry.readString(kStandbyKey, kStandbyValue);
    // A missing value leaves standby off and returns true; only a present value other than "0" or
    // "1" fails.
    on = value && *value == "1";
    if (value && *value != "0" && *value != "1") {
        error = std::string("the registry value ") + kStandbyKey + "\\" + kStandbyValue +
                " must be 0 (standby off) or 1 (standby on), not \"" + *value + "\"";
        return false;
    }
    return true;
}

std::string LeadingText(std::int64_t sinceMs) {
    return "Leads since " + UtcText(sinceMs);
}

std::string WaitingText(std::int64_t sinceMs, const LeaderInfo* leader, const std::string& why) {
    std::string text = "Waits since " + UtcText(sinceMs);
    if (leader)
        return text + "; leader " + leader->host + " pid " + std::to_string(leader->pid) +
               " since " + UtcText(leader->sinceMs);
    // why is shown only when no leader is known; when it is empty, the line says "no leader".
    return text + "; " + (why.empty() ? std::string("no leader") : why);
}

LeadershipWatch::LeadershipWatch(std::unique_ptr<Leadership> leadership, LeadershipHooks hooks)
    : leadership_(std::move(leadership)), hooks_(std::move(hooks)) {
    // sinceMs_ and the first state line are set before the thread starts, so run never sees them
    // unset.
    sinceMs_ = hooks_.nowMs();
    hooks_.showState(WaitingText(sinceMs_, nullptr, "looking for the leader"));
    tell("standby: waits for leadership");
    thread_ = std::thread([this] { run(); });
}

LeadershipWatch::~LeadershipWatch() {
    stop(0);
    if (thread_.joinable()) {
        std::lock_guard hold(lock_);
        // The thread is joined only after run has set ended_; a thread still inside a leadership
        // call is detached instead of waited for.
        if (ended_)
            thread_.join();
        else
            thread_.detach();
    }
}

bool LeadershipWatch::stop(int ms) {
    std::unique_lock hold(lock_);
    stopping_ = true;
    wake_.notify_all();
    // Returns true as soon as run has ended, or false after ms; stop(0) only sends the signal.
    return wake_.wait_for(hold, std::chrono::milliseconds(ms), [this] { return ended_; });
}

bool LeadershipWatch::pause(int ms) {
    std::unique_lock hold(lock_);
    // pause(0) just reads stopping_ without waiting, and the loops use it as their stop check.
    return wake_.wait_for(hold, std::chrono::milliseconds(ms), [this] { return stopping_; });
}

void LeadershipWatch::run() {
    while (!pause(0)) {
        if (leads_) {
            // A check that fails, after waiting kLeadCheckWaitMs and then within
            // kLeadCheckDeadlineMs, counts as a lost lead.
            if (!leadership_->holdFor(kLeadCheckWaitMs, kLeadCheckDeadlineMs))
                loseLead();
            continue;
        }
        // Threads of a lost lead may still be ending: no new lead until they have.
        if (hooks_.threadsRunning() > 0) {
            pause(50);
            continue;
        }
        if (leadership_->tryLead(kLeadTryDeadlineMs)) {
            leadNow();
            continue;
        }
        const std::string why = leadership_->lastError();
        const std::optional<LeaderInfo> leader = leadership_->leader(kLeadTryDeadlineMs);
        hooks_.showState(
            WaitingText(sinceMs_, leader ? &*leader : nullptr, leader ? std::string() : why));
        pause(kLeadRetryMs);
    }
    std::lock_guard hold(lock_);
    ended_ = true;
    wake_.notify_all();
}

void LeadershipWatch::leadNow() {
    // A leader whose session the server has just ended may still be stopping its port threads:
    // polling starts once that time has passed, with the leadership still held.
    const auto start = Steady::now();
    for (;;) {
        const auto waited =
            std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - start).count();
        // With kLeadHoldOffMs at 2500 and kLeadCheckWaitMs at 500, the leadership is held through
        // about five checks before polling starts.
        const int left = kLeadHoldOffMs - static_cast<int>(waited);
        if (left <= 0)
            break;
        if (!leadership_->holdFor(std::min(left, kLeadCheckWaitMs), kLeadCheckDeadlineMs)) {
            tell("leadership lost before polling began: " + leadership_->lastError());
            // leads_ stays false, so the next turn of run tries for leadership again.
            return;
        }
        if (pause(0))
            return;
    }
    leads_ = true;
    sinceMs_ = hooks_.nowMs();
    const std::string text = LeadingText(sinceMs_);
    hooks_.showState(text);
    tell(text);
    // leads_ is set before lead is called, so the next turn of run checks the new lead.
    hooks_.lead();
}

void LeadershipWatch::loseLead() {
    const auto start = Steady::now();
    hooks_.fence();
    // The reason is read right after the fence and before the wait, so it is the one that ended
    // the lead.
    const std::string why = leadership_->lastError();
    while (hooks_.threadsRunning() > 0) {
        const auto waited =
            std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - start).count();
        if (waited >= kFenceStopMs) {
            // A port thread held in a call closes its port only when the process ends.
            std::fprintf(stderr,
                         "dravensil: leadership lost (%s) and a port thread did not end within "
                         "%d ms: ending the driver so that no port stays open\n",
                         why.c_str(), kFenceStopMs);
            std::fflush(nullptr);
            // _Exit skips destructors and exit handlers, which is why all streams are flushed just
            // before it.
            std::_Exit(1);
        }
        // threadsRunning is polled every 10 ms; a stop request shortens a pause but does not end
        // this loop.
        pause(10);
    }
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - start).count();
    hooks_.fenced();
    leads_ = false;
    sinceMs_ = hooks_.nowMs();
    hooks_.showState(WaitingText(sinceMs_, nullptr, why));
    tell("leadership lost (" + why + "); every port closed after " + std::to_string(took) +
         " ms; waits since " + UtcText(sinceMs_));
    // This back-off gives the other driver, which retries every kLeadRetryMs, the chance to take
    // the lead first.
    pause(kLeadBackOffMs);
}

}  // namespace dravensil
