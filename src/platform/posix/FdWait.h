#pragma once
// Deadlines on the monotonic clock and bounded waits on a file descriptor, for the port
// realisations whose every call must end in bounded time.
#include <cstdint>

namespace dravensil {

// Milliseconds on the monotonic clock.
std::uint64_t monotonicNowMs();

// Waits until fd is ready for events (poll(2) flags) or the deadline passes; false on timeout or
// a poll failure. Interrupted waits go on.
bool waitFdReady(int fd, short events, std::uint64_t deadlineMs);

}  // namespace dravensil
