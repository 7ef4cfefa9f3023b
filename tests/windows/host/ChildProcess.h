#pragma once
// A program run by a test as a process of its own, its standard output and error read into one
// text.
#include <windows.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace dravensil {

class ChildProcess {
public:
    // Starts the program (a path as the build gives it) with the arguments (UTF-8).
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments);
    ~ChildProcess();  // ends a process still running
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return process_ != nullptr; }
    // Everything the process wrote so far, line ends as "\n".
    std::string output();
    // Waits until the output holds the text; false when it did not within the time.
    bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout);
    // Waits for the end of the process, calling idle() between short waits (to pump a window's
    // messages); the exit code, or nullopt when it did not end within the time.
    template <class Idle>
    std::optional<DWORD> waitForExit(std::chrono::milliseconds timeout, Idle idle) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (process_ != nullptr && std::chrono::steady_clock::now() < end) {
            idle();
            readAvailable();
            DWORD code = 0;
            if (WaitForSingleObject(process_, 5) == WAIT_OBJECT_0 &&
                GetExitCodeProcess(process_, &code)) {
                readAvailable();
                return code;
            }
        }
        return std::nullopt;
    }
    std::optional<DWORD> waitForExit(std::chrono::milliseconds timeout) {
        return waitForExit(timeout, [] {});
    }

private:
    // Moves what the pipe holds into output_ without blocking.
    void readAvailable();

    HANDLE process_ = nullptr;
    HANDLE outputRead_ = nullptr;
    std::string output_;
};

// The path of a program of the build as this system names it: a Unix path of the build tree
// becomes the drive path Wine maps it to.
std::string systemPath(const std::string& buildPath);

}  // namespace dravensil
