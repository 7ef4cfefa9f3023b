#pragma once
// Helpers for integration tests: temporary directories, programs run as child processes with
// their output captured, a raw view of a serial line, and a running fieldsim.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace dravensil::itest {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// How many times longer the programs may take in this build than in a plain one: the factor the
// test build sets for a sanitizer build (DRAVENSIL_TIME_SCALE), 1 otherwise. Every bound on a
// wait for the programs is stretched by it, so that a slow build waits longer instead of failing.
inline constexpr int kTimeScale = DRAVENSIL_TIME_SCALE;

// The end of a wait of bound (stretched by kTimeScale) from now.
inline std::chrono::steady_clock::time_point deadlineAfter(std::chrono::milliseconds bound) {
    return std::chrono::steady_clock::now() + bound * kTimeScale;
}

// DRAVENSIL_BIN_DIR/program: where the build puts every program.
std::string binPath(const std::string& program);

// Whether an executable of that name is on PATH (for optional outside tools such as mbpoll).
bool onPath(const std::string& program);
// The first executable of that name on PATH, with its folder; empty when there is none.
std::string pathOf(const std::string& program);

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // path()/name.
    std::string file(const std::string& name) const;
    // Writes text to path()/name and returns that path.
    std::string write(const std::string& name, const std::string& text) const;

private:
    std::string path_;
};

// Reads a whole file; empty when it cannot be read.
std::string readFile(const std::string& path);

// A child process with stdout and stderr captured (stdin is /dev/null). Killed and reaped when
// the object goes, if it still runs.
class Process {
public:
    // Starts program with args; env entries "NAME=VALUE" are added to (or replace in) the
    // test's own environment. Throws std::runtime_error when it cannot be started.
    Process(const std::string& program, const std::vector<std::string>& args,
            const std::vector<std::string>& env = {});
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return pid_; }
    // The first complete stdout line containing text, waiting for it up to timeout; nullopt
    // when it did not come (the process ended or time ran out).
    std::optional<std::string> waitForLine(const std::string& text,
                                           std::chrono::milliseconds timeout);
    // Everything captured so far.
    std::string out() const;
    std::string err() const;
    // The exit status once the process has ended within timeout: the exit code, or 128 + the
    // signal that ended it; nullopt while it still runs.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    // SIGTERM, then waits up to timeout and sends SIGKILL when it has not ended. The status as
    // wait() gives it.
    int stop(std::chrono::milliseconds timeout = 5s);

private:
    void readOutput(int outFd, int errFd);

    pid_t pid_ = -1;
    std::optional<int> status_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::string out_;
    std::string err_;
    bool outputClosed_ = false;
    std::thread reader_;
};

// Exit status and output of a program run to its end.
struct RunResult {
    int status = -1;  // exit code, or 128 + signal
    std::string out;  // stdout
    std::string err;  // stderr
};

// Runs program to its end; killed after timeout (status then 128 + SIGKILL).
RunResult run(const std::string& program, const std::vector<std::string>& args,
              const std::vector<std::string>& env = {}, std::chrono::milliseconds timeout = 10s);

// A serial line opened raw from the test's side, for talking to fieldsim byte by byte.
class RawLine {
public:
    // Opens path (a fieldsim link) in raw mode. Throws std::runtime_error.
    explicit RawLine(const std::string& path);
    ~RawLine();
    RawLine(const RawLine&) = delete;
    RawLine& operator=(const RawLine&) = delete;

    void write(const Bytes& bytes);
    // Collects bytes until count have come or timeout passed.
    Bytes read(std::size_t count, std::chrono::milliseconds timeout);
    // Collects bytes until the line stays quiet for quiet, at most timeout in all.
    Bytes readUntilQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds timeout = 2s);

private:
    int fd_ = -1;
};

// The Modbus CRC appended to a frame, low byte first.
Bytes withCrc(Bytes frame);

// A fieldsim process in a test's directory: control socket dir/fieldsim.sock, registry
// stand-in dir/registry.ini (ports and ReportPath dir/report/), links dir/COMn.
class Fieldsim {
public:
    // Starts fieldsim with args (ports and stations, or "--config FILE") and waits for its
    // ready line. Throws std::runtime_error with fieldsim's stderr when it does not come.
    Fieldsim(const TempDir& dir, const std::vector<std::string>& args);
    // Stops fieldsim with SIGTERM so that it removes its links and socket itself.
    ~Fieldsim();
    Fieldsim(const Fieldsim&) = delete;
    Fieldsim& operator=(const Fieldsim&) = delete;
    // Writes the TOML text to dir/fieldsim.toml; the arguments that start fieldsim with it.
    static std::vector<std::string> configArgs(const TempDir& dir, const std::string& toml);

    // Sends one control command; the data lines of an "ok" answer. An "error: ..." answer is a
    // test failure and gives the message.
    std::string ctl(const std::string& command);
    // The raw answer: data lines and the final "ok" or "error: ..." line.
    std::string ctlAnswer(const std::string& command);

    std::string portPath(const std::string& comName) const { return dir_ + "/" + comName; }
    const std::string& socketPath() const { return socket_; }
    const std::string& registryPath() const { return registry_; }
    // The report folder written as ReportPath; created with the wrapper.
    std::string reportPath() const { return dir_ + "/report/"; }
    // "ULMAR_REGISTRY=<registry>" for the environment of a program that should find the ports.
    std::string registryEnv() const { return "ULMAR_REGISTRY=" + registry_; }
    Process& process() { return *process_; }
    // SIGTERM and wait; the exit status.
    int stop() { return process_->stop(); }

private:
    std::string dir_;
    std::string socket_;
    std::string registry_;
    std::unique_ptr<Process> process_;
};

}  // namespace dravensil::itest
