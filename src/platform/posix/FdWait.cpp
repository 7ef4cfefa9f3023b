/*
 * Reads the monotonic clock in milliseconds and polls one descriptor until an absolute deadline on
 * that clock.
 */
#include "platform/posix/FdWait.h"

#include <poll.h>
#include <time.h>

#include <cerrno>

namespace dravensil {

std::uint64_t monotonicNowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000U +
           static_cast<std::uint64_t>(ts.tv_nsec) / 1'000'000U;
}

bool waitFdReady(int fd, short events, std::uint64_t deadlineMs) {
    for (;;) {
        const std::uint64_t now = monotonicNowMs();
        if (now >= deadlineMs) {
            return false;
        }
        pollfd entry{fd, events, 0};
        // The time left is worked out again on each pass, so a wait cut short by EINTR resumes
        // with only the remaining time, not the full span.
        const int ready = ::poll(&entry, 1, static_cast<int>(deadlineMs - now));
        if (ready > 0) {
            return true;
        }
        if (ready < 0 && errno != EINTR) {
            return false;
        }
    }
}

}  // namespace dravensil
