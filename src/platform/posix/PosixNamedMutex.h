#pragma once
// Named mutexes on POSIX systems, in shared memory.
#include <memory>
#include <string>

#include "platform/NamedMutex.h"

namespace dravensil {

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
