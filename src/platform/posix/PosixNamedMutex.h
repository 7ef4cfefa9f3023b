#pragma once
// Named mutexes on POSIX systems, in files of the host-link directory.
#include <memory>
#include <string>

#include "platform/NamedMutex.h"

namespace dravensil {

// POSIX realisation: a robust recursive pthread mutex in a file mapped shared,
// <dir>/mutex/<name> ('%' and '/' in the name written "%25" and "%2F"), where dir is the
// host-link directory. Like a Windows named mutex of a session's local namespace it is shared by
// the programs of one host session (those that see the same directory), not by the whole
// machine. The file has mode 0600 and the folders mode 0700, as the host and the driver run as
// one user; create-or-open makes the folders when they are missing. The first to create the
// file initialises it; others wait up to a second for that. A handle closed while its thread
// still owns the mutex releases it first. Nobody removes the file: it belongs to the host.
class PosixMutexProvider final : public MutexProvider {
public:
    // The mutexes of the host-link directory the environment names (UnixHostLink's).
    PosixMutexProvider();
    explicit PosixMutexProvider(std::string hostLinkDirectory);

    std::unique_ptr<NamedMutex> createOrOpen(const std::string& name) override;
    std::unique_ptr<NamedMutex> openExisting(const std::string& name) override;
    std::string lastError() const override;

    // The file behind a named mutex.
    std::string fileOf(const std::string& name) const;

private:
    std::string dir_;
};

}  // namespace dravensil
