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
};

// The operating system's named mutexes (PosixMutexProvider here, Win32MutexProvider on Windows).
std::unique_ptr<MutexProvider> makeSystemMutexProvider();

// POSIX realisation: a robust recursive pthread mutex in shared memory "/kestrova-mutex-<name>"
// ('%' and '/' in the name written "%25" and "%2F"), mode 0600 so that only the user who runs
// the host and the driver can open it. The first to create it initialises it; others wait up to
// a second for that. A handle closed while its thread still owns the mutex releases it first.
// Nobody removes the name: it belongs to the host and lives until the machine restarts.
class PosixMutexProvider final : public MutexProvider {
public:
    std::unique_ptr<NamedMutex> createOrOpen(const std::string& name) override;
    std::unique_ptr<NamedMutex> openExisting(const std::string& name) override;
};

// The file behind a named mutex: /dev/shm/kestrova-mutex-<name>, escaped as above.
std::string namedMutexFile(const std::string& name);

}  // namespace dravensil
