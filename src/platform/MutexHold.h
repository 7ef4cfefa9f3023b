#pragma once
// A named mutex held for one scope: the wait when the hold is made, the release when it goes,
// whichever way the scope is left.
#include <cstdint>

#include "platform/NamedMutex.h"

namespace dravensil {

// Waits at most timeoutMs for the mutex; true when the caller owns it (acquired, or abandoned by
// a holder that died).
inline bool WaitForMutex(NamedMutex& handle, std::uint32_t timeoutMs) {
    const WaitResult result = handle.wait(timeoutMs);
    return result == WaitResult::Acquired || result == WaitResult::Abandoned;
}

// Holds the mutex for one scope. With force the holder goes on after a failed wait as if it
// held the mutex, and releases it all the same (harmless when it owns none).
class MutexHold {
public:
    MutexHold(NamedMutex& handle, std::uint32_t timeoutMs, bool force = false)
        : handle_(handle), held_(WaitForMutex(handle, timeoutMs) || force) {}
    ~MutexHold() {
        if (held_)
            handle_.release();
    }
    MutexHold(const MutexHold&) = delete;
    MutexHold& operator=(const MutexHold&) = delete;

    // Whether the holder may go on: it owns the mutex, or it was made with force.
    explicit operator bool() const { return held_; }

private:
    NamedMutex& handle_;
    bool held_;
};

}  // namespace dravensil
