#pragma once
// Named mutexes of the Windows kernel, shared with the host by name ("Kestrova_DBMutex").
#include "platform/NamedMutex.h"

namespace dravensil {

// CreateMutexW / OpenMutexW in the session's namespace. A wait that finds the mutex abandoned
// (WAIT_ABANDONED: its owner ended without releasing it) owns it and answers Abandoned. Windows
// mutexes are recursive per thread; a handle closed while its thread still owns levels through
// it releases them first.
class Win32MutexProvider final : public MutexProvider {
public:
    std::unique_ptr<NamedMutex> createOrOpen(const std::string& name) override;
    std::unique_ptr<NamedMutex> openExisting(const std::string& name) override;
    std::string lastError() const override;
};

}  // namespace dravensil
