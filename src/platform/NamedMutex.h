#pragma once
// Named mutexes shared with the host (e.g. "Kestrova_DBMutex"): robust, process-shared and
// recursive, so that a holder that dies leaves the mutex abandoned rather than locked for ever.
#include <cstdint>
#include <memory>
#include <string>

namespace dravensil {

enum class WaitResult {
    Acquired,   // the caller owns the mutex
    Abandoned,  // the previous owner died; the caller owns it now and it was made consistent
    Timeout,    // not owned within the time given
    Failed,     // the wait itself failed
};

// A handle is used by one thread at a time.
class NamedMutex {
public:
    virtual ~NamedMutex() = default;
    virtual WaitResult wait(std::uint32_t timeoutMs) = 0;
    // Releases one level of ownership that the calling thread took through this handle;
    // harmless (nothing happens) when it holds none.
    virtual void release() = 0;
};

// Opens named mutexes. Thread safety: any thread.
class MutexProvider {
public:
    virtual ~MutexProvider() = default;
    // Creates the mutex, or opens it when it exists; nullptr on failure.
    virtual std::unique_ptr<NamedMutex> createOrOpen(const std::string& name) = 0;
    // Opens an existing mutex only; nullptr when none of that name exists.
    virtual std::unique_ptr<NamedMutex> openExisting(const std::string& name) = 0;
    // Why the calling thread's latest createOrOpen or openExisting answered nullptr: what
    // failed, on which object, and what fixes it.
    virtual std::string lastError() const = 0;
};

// The operating system's named mutexes (PosixMutexProvider on POSIX systems, Win32MutexProvider
// on Windows).
std::unique_ptr<MutexProvider> makeSystemMutexProvider();

}  // namespace dravensil
