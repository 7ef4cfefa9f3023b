/*
 * Wraps Windows named kernel mutexes. The provider creates or opens one by name and hands the
 * handle to a Win32NamedMutex. That object counts the ownership levels it has taken, so its
 * destructor can release each one before closing the handle. A failed create or open leaves a
 * message in a thread-local string, which lastError returns to the same thread.
 */
#include "platform/win32/Win32NamedMutex.h"

#include <windows.h>

#include <string>

#include "platform/win32/Wide.h"

namespace dravensil {

namespace {

class Win32NamedMutex final : public NamedMutex {
public:
    explicit Win32NamedMutex(HANDLE handle) : handle_(handle) {}
    ~Win32NamedMutex() override {
        while (held_ > 0) {
            release();
        }
        CloseHandle(handle_);
    }
    Win32NamedMutex(const Win32NamedMutex&) = delete;
    Win32NamedMutex& operator=(const Win32NamedMutex&) = delete;

    WaitResult wait(std::uint32_t timeoutMs) override {
        switch (WaitForSingleObject(handle_, timeoutMs)) {
            case WAIT_OBJECT_0:
                ++held_;
                return WaitResult::Acquired;
            // After an abandoned wait the caller owns the mutex just as after a normal one, so
            // both count a level.
            case WAIT_ABANDONED:
                ++held_;
                return WaitResult::Abandoned;
            case WAIT_TIMEOUT:
                return WaitResult::Timeout;
            default:
                return WaitResult::Failed;
        }
    }

    void release() override {
        // The count drops only when ReleaseMutex succeeds, so a call on an unheld object does
        // nothing.
        if (held_ > 0 && ReleaseMutex(handle_)) {
            --held_;
        }
    }

private:
    HANDLE handle_;
    unsigned held_ = 0;  // levels of ownership taken through this handle
};

// Why the calling thread's latest call failed.
thread_local std::string latestError;

void noteFailure(const char* what, const std::string& name) {
    // GetLastError is read first, before building the message can change it.
    const DWORD code = GetLastError();
    latestError = std::string(what) + " the named mutex " + name + ": Windows error " +
                  std::to_string(code) +
                  " (another program may hold that name, or it belongs to another session)";
}

}  // namespace

std::unique_ptr<NamedMutex> Win32MutexProvider::createOrOpen(const std::string& name) {
    HANDLE handle = CreateMutexW(nullptr, FALSE, win32::wideUtf8(name).c_str());
    if (handle == nullptr) {
        noteFailure("cannot create", name);
        return nullptr;
    }
    return std::make_unique<Win32NamedMutex>(handle);
}

std::unique_ptr<NamedMutex> Win32MutexProvider::openExisting(const std::string& name) {
    // Only the rights to wait and release are asked for, and no mutex is made when the name is
    // absent.
    HANDLE handle =
        OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, win32::wideUtf8(name).c_str());
    if (handle == nullptr) {
        noteFailure("cannot open", name);
        return nullptr;
    }
    return std::make_unique<Win32NamedMutex>(handle);
}

std::string Win32MutexProvider::lastError() const {
    return latestError;
}

std::unique_ptr<MutexProvider> makeSystemMutexProvider() {
    return std::make_unique<Win32MutexProvider>();
}

}  // namespace dravensil
