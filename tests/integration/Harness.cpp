/*
 * Provides an integration-test harness that starts programs as child processes, captures their
 * output, and drives them over temporary files, a raw terminal line and a Unix socket. Process
 * forks a child that resets its signals and execs the program. A reader thread appends the child's
 * stdout and stderr to buffers under lock_ and signals changed_, and waitForLine and the output
 * getters read those buffers. wait polls waitpid and caches the status, so stop, the destructor
 * and run can all build on it. Fieldsim starts the fieldsim binary inside a TempDir, waits for its
 * ready line, and sends it line commands over a Unix socket.
 */
#include "integration/Harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

// The process environment that mergedEnvironment copies; POSIX leaves declaring it to the program.
extern char** environ;

namespace dravensil::itest {
namespace {

// Reads errno when called, so callers that close descriptors first save and restore errno, as the
// Process constructor does.
[[noreturn]] void throwErrno(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// What a child needs between fork and exec.
struct ChildStart {
    // Passed straight to execve, which does no PATH search, so this must be a path to the program.
    const char* program;
    // Null-terminated arrays built by pointers() before fork, so the child does not allocate.
    char** argv;
    char** envp;
    int input;   // its standard input
    int output;  // its standard output
    int errors;  // its standard error
    int report;  // where it writes errno when it cannot start
    // The test's pid, taken before fork and compared in the child after the death signal is armed.
    pid_t parent;
};

// Runs in the child between fork and exec, so only async-signal-safe calls. The child ends
// with the test process (SIGKILL when it dies), so that a test halted without running its
// destructors (a sanitizer's halt, a crash) leaves no program of it running. It starts with
// default signal handling and nothing blocked, whatever the test has.
[[noreturn]] void startChild(const ChildStart& start) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A child whose parent died before prctl has been reparented, so getppid differs and no death
    // signal would ever come.
    if (::getppid() != start.parent)
        ::_exit(127);  // the test ended before the line above
    // Signals set to ignore would stay ignored across exec, so every number is reset; sigaction
    // failures for SIGKILL, SIGSTOP or unused numbers are ignored.
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal)
        ::sigaction(signal, &byDefault, nullptr);
    // exec keeps the blocked mask, so it is cleared explicitly.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // dup2 leaves descriptors 0 to 2 without close-on-exec, so they survive exec while the
    // O_CLOEXEC originals close; execve returns only on failure.
    if (::dup2(start.input, 0) >= 0 && ::dup2(start.output, 1) >= 0 && ::dup2(start.errors, 2) >= 0)
        ::execve(start.program, start.argv, start.envp);
    // errno is saved before write can change it; _exit skips atexit handlers and stdio flushes
    // copied from the test.
    const int error = errno;
    [[maybe_unused]] const ssize_t told = ::write(start.report, &error, sizeof error);
    ::_exit(127);
}

// Shell-style status: the exit code, or 128 plus the signal number, so a SIGKILL (9) gives 137.
int statusOf(int waitStatus) {
    if (WIFEXITED(waitStatus)) {
        return WEXITSTATUS(waitStatus);
    }
    return 128 + WTERMSIG(waitStatus);
}

// The test's environment with the given "NAME=VALUE" entries added or replaced.
std::vector<std::string> mergedEnvironment(const std::vector<std::string>& extra) {
    std::vector<std::string> merged;
    // Takes the text before the first '=', or the whole entry if there is none.
    auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        bool replaced = false;
        for (const std::string& x : extra) {
            // An inherited entry is dropped when any extra entry has the same name. For example,
            // PATH=/bin with extra {"PATH=/x"} leaves only PATH=/x, appended after the inherited
            // entries.
            replaced = replaced || nameOf(x) == nameOf(entry);
        }
        if (!replaced) {
            merged.push_back(entry);
        }
    }
    merged.insert(merged.end(), extra.begin(), extra.end());
    return merged;
}

// The pointers aim into the strings' buffers, so they stay valid only while texts lives unchanged;
// a null pointer ends the array, as execve needs.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (std::string& t : texts) {
        result.push_back(t.data());
    }
    result.push_back(nullptr);
    return result;
}

}  // namespace

std::string binPath(const std::string& program) {
    // DRAVENSIL_BIN_DIR is a macro that must be defined when this file is compiled.
    return std::string(DRAVENSIL_BIN_DIR) + "/" + program;
}

// Returns the first executable match in PATH order, or an empty string when PATH is unset or
// nothing matches; empty PATH entries are skipped rather than read as the current directory.
std::string pathOf(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) {
            return dir + "/" + program;
        }
    }
    return "";
}

bool onPath(const std::string& program) {
    return !pathOf(program).empty();
}

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/dravensil-it-XXXXXX";
    // mkdtemp replaces the XXXXXX in place and creates the directory; TMPDIR is used only when set
    // and non-empty.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throwErrno("mkdtemp " + pattern);
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing.
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::file(const std::string& name) const {
    return path_ + "/" + name;
}

std::string TempDir::write(const std::string& name, const std::string& text) const {
    const std::string path = file(name);
    // Overwrites any existing file; a failed open also leaves out false, so it throws too.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
    return path;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    // A missing or unreadable file yields an empty string rather than an error.
    all << in.rdbuf();
    return all.str();
}

Process::Process(const std::string& program, const std::vector<std::string>& args,
                 const std::vector<std::string>& env) {
    std::array<int, 2> outPipe{};
    std::array<int, 2> errPipe{};
    // Every pipe is close-on-exec, so only the descriptors dup2 places at 0 to 2 reach the
    // program.
    if (::pipe2(outPipe.data(), O_CLOEXEC) != 0) {
        throwErrno("pipe");
    }
    if (::pipe2(errPipe.data(), O_CLOEXEC) != 0) {
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        throwErrno("pipe");
    }
    // The child tells its failure to start through this pipe; exec closes it.
    std::array<int, 2> startPipe{};
    // The child gets /dev/null as stdin, so it never reads the test's own input.
    const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (devNull < 0 || ::pipe2(startPipe.data(), O_CLOEXEC) != 0) {
        const int error = errno;
        for (const int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1], devNull})
            ::close(fd);
        errno = error;
        throwErrno("cannot start " + program);
    }
    std::vector<std::string> argvTexts{program};
    argvTexts.insert(argvTexts.end(), args.begin(), args.end());
    std::vector<std::string> envTexts = mergedEnvironment(env);
    // Built before fork because the child may only make async-signal-safe calls.
    std::vector<char*> argv = pointers(argvTexts);
    std::vector<char*> envp = pointers(envTexts);
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
        startChild({program.c_str(), argv.data(), envp.data(), devNull, outPipe[1], errPipe[1],
                    startPipe[1], parent});
    }
    // Saved at once because the closes below may overwrite errno; it matters only when fork
    // failed.
    const int forkError = errno;
    // The write ends must close here, or the start read below would never see end of file after a
    // successful exec, and the reader thread would never see the output end.
    for (const int fd : {outPipe[1], errPipe[1], devNull, startPipe[1]})
        ::close(fd);
    int childError = pid_ < 0 ? forkError : 0;
    if (pid_ > 0) {
        ssize_t got = 0;
        do {
            // Blocks until the child reports its errno or exec closes the write end, which makes
            // read return 0; EINTR is retried.
            got = ::read(startPipe[0], &childError, sizeof childError);
        } while (got < 0 && errno == EINTR);
        if (got <= 0)
            childError = 0;  // exec closed the pipe: the program runs
        else
            ::waitpid(pid_, nullptr, 0);
    }
    ::close(startPipe[0]);
    if (childError != 0) {
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(childError));
    }
    // The reader thread owns both read ends and closes them.
    reader_ =
        std::thread([this, outFd = outPipe[0], errFd = errPipe[0]] { readOutput(outFd, errFd); });
}

Process::~Process() {
    // Kills the child only if it is still running, then joins the reader, which ends once every
    // holder of the pipes has closed them.
    if (!wait(0ms)) {
        ::kill(pid_, SIGKILL);
        wait(10s);
    }
    if (reader_.joinable()) {
        reader_.join();
    }
}

void Process::readOutput(int outFd, int errFd) {
    // Each read takes at most 4096 bytes; end of file or a read error closes that stream, and
    // setting its fd to -1 makes poll skip it.
    std::array<pollfd, 2> fds{{{outFd, POLLIN, 0}, {errFd, POLLIN, 0}}};
    std::array<char, 4096> chunk{};
    int open = 2;
    while (open > 0) {
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            const ssize_t got = ::read(fds[i].fd, chunk.data(), chunk.size());
            if (got <= 0) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
                continue;
            }
            std::lock_guard lock(lock_);
            (i == 0 ? out_ : err_).append(chunk.data(), static_cast<std::size_t>(got));
            changed_.notify_all();
        }
    }
    for (const pollfd& f : fds) {
        if (f.fd >= 0) {
            ::close(f.fd);
        }
    }
    // Also reached when poll fails with something other than EINTR, so waiters are released either
    // way.
    std::lock_guard lock(lock_);
    outputClosed_ = true;
    changed_.notify_all();
}

std::optional<std::string> Process::waitForLine(const std::string& text,
                                                std::chrono::milliseconds timeout) {
    // Waits up to timeout times kTimeScale and rescans stdout from the start on each wake. Only
    // complete lines count, so in "a\nfieldsim ready\nxy", text "ready" returns "fieldsim ready",
    // while "xy" is not checked until a newline follows. Returns nullopt on timeout or when output
    // closed without a match.
    std::unique_lock lock(lock_);
    std::optional<std::string> found;
    changed_.wait_for(lock, timeout * kTimeScale, [&] {
        std::size_t start = 0;
        std::size_t end = 0;
        while ((end = out_.find('\n', start)) != std::string::npos) {
            std::string line = out_.substr(start, end - start);
            if (line.find(text) != std::string::npos) {
                found = std::move(line);
                return true;
            }
            start = end + 1;
        }
        return outputClosed_;
    });
    return found;
}

std::string Process::out() const {
    std::lock_guard lock(lock_);
    return out_;
}

std::string Process::err() const {
    std::lock_guard lock(lock_);
    return err_;
}

std::optional<int> Process::wait(std::chrono::milliseconds timeout) {
    // The status is cached in status_ because a pid can be reaped only once; a timeout of 0ms
    // makes exactly one check.
    const auto deadline = deadlineAfter(timeout);
    while (!status_) {
        int waitStatus = 0;
        const pid_t done = ::waitpid(pid_, &waitStatus, WNOHANG);
        if (done == pid_) {
            status_ = statusOf(waitStatus);
        } else if (done < 0 && errno != EINTR) {
            // A waitpid error other than EINTR is recorded as status -1.
            status_ = -1;
        } else if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        } else {
            std::this_thread::sleep_for(5ms);
        }
    }
    return status_;
}

// Sends SIGTERM, waits up to timeout, then sends SIGKILL; a program ended by SIGTERM reports 143.
int Process::stop(std::chrono::milliseconds timeout) {
    if (!wait(0ms)) {
        ::kill(pid_, SIGTERM);
        if (!wait(timeout)) {
            ::kill(pid_, SIGKILL);
        }
    }
    return *wait(10s);
}

RunResult run(const std::string& program, const std::vector<std::string>& args,
              const std::vector<std::string>& env, std::chrono::milliseconds timeout) {
    Process process(program, args, env);
    RunResult result;
    const auto status = process.wait(timeout);
    // stop(0ms) sends SIGTERM and then SIGKILL at once if the program has not already ended.
    result.status = status ? *status : process.stop(0ms);
    // The reader sees the end of output once the process (and its children) closed the pipes.
    process.waitForLine("\x01never", 2s);
    result.out = process.out();
    result.err = process.err();
    return result;
}

RawLine::RawLine(const std::string& path) {
    // Non-blocking and O_NOCTTY, so opening a terminal does not make it the test's controlling
    // terminal.
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
        throwErrno("open " + path);
    }
    termios settings{};
    // Raw mode is applied only when tcgetattr succeeds, so a non-terminal path keeps its settings;
    // tcflush then drops stale bytes in both directions.
    if (::tcgetattr(fd_, &settings) == 0) {
        ::cfmakeraw(&settings);
        ::tcsetattr(fd_, TCSANOW, &settings);
    }
    ::tcflush(fd_, TCIOFLUSH);
}

RawLine::~RawLine() {
    ::close(fd_);
}

void RawLine::write(const Bytes& bytes) {
    // A short write is treated as a failure.
    if (::write(fd_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        throwErrno("write to line");
    }
}

// Returns as soon as count bytes arrive, or fewer at the deadline; each read is capped at what is
// still missing.
Bytes RawLine::read(std::size_t count, std::chrono::milliseconds timeout) {
    Bytes got;
    const auto deadline = deadlineAfter(timeout);
    std::array<std::uint8_t, 512> chunk{};
    while (got.size() < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd wait{fd_, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&wait, 1, static_cast<int>(left.count())) <= 0) {
            break;
        }
        const ssize_t n = ::read(fd_, chunk.data(), std::min(chunk.size(), count - got.size()));
        if (n > 0) {
            got.insert(got.end(), chunk.begin(), chunk.begin() + n);
        }
    }
    return got;
}

Bytes RawLine::readUntilQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds timeout) {
    Bytes got;
    const auto deadline = deadlineAfter(timeout);
    std::array<std::uint8_t, 512> chunk{};
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd wait{fd_, POLLIN, 0};
        // Before the first byte it waits for the whole remaining time, and after that for at most
        // quiet. With quiet=50ms, data arriving from 200ms to 300ms returns near 350ms.
        const auto limit = std::min(left, got.empty() ? left : quiet);
        if (limit.count() <= 0 || ::poll(&wait, 1, static_cast<int>(limit.count())) <= 0) {
            return got;
        }
        const ssize_t n = ::read(fd_, chunk.data(), chunk.size());
        if (n > 0) {
            got.insert(got.end(), chunk.begin(), chunk.begin() + n);
        }
    }
}

// Starts from 0xFFFF; for each byte it XORs the byte in, then shifts right eight times, XORing
// 0xA001 whenever the low bit was set. The result is appended low byte first, so an empty frame
// gets FF FF.
Bytes withCrc(Bytes frame) {
    std::uint16_t crc = 0xFFFF;
    for (std::uint8_t b : frame) {
        crc = static_cast<std::uint16_t>(crc ^ b);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1U) != 0 ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001U)
                                  : static_cast<std::uint16_t>(crc >> 1);
        }
    }
    frame.push_back(static_cast<std::uint8_t>(crc & 0xFFU));
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
    return frame;
}

Fieldsim::Fieldsim(const TempDir& dir, const std::vector<std::string>& args)
    : dir_(dir.path()), socket_(dir.file("fieldsim.sock")), registry_(dir.file("registry.ini")) {
    std::vector<std::string> all{"--dir",      dir_,      "--socket",      socket_,
                                 "--registry", registry_, "--report-path", reportPath()};
    all.insert(all.end(), args.begin(), args.end());
    // The report directory must exist before fieldsim starts; extra args follow the fixed ones.
    std::filesystem::create_directories(reportPath());
    process_ = std::make_unique<Process>(binPath("fieldsim"), all);
    // A fieldsim that is not ready within 10s is stopped, and its stderr goes into the exception.
    if (!process_->waitForLine("fieldsim ready", 10s)) {
        process_->stop(1s);
        throw std::runtime_error("fieldsim did not get ready: " + process_->err());
    }
}

Fieldsim::~Fieldsim() {
    process_->stop();
}

std::vector<std::string> Fieldsim::configArgs(const TempDir& dir, const std::string& toml) {
    // Overwrites fieldsim.toml in dir and returns the arguments that point fieldsim at it.
    return {"--config", dir.write("fieldsim.toml", toml)};
}

std::string Fieldsim::ctlAnswer(const std::string& command) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Longer paths are cut to fit, and the zeroed struct keeps a terminating null.
    std::strncpy(address.sun_path, socket_.c_str(), sizeof address.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const std::string reason = std::strerror(errno);
        if (fd >= 0) {
            ::close(fd);
        }
        // Failure comes back in the error-answer form rather than as an exception, so ctl reports
        // it as a test failure.
        return "error: cannot reach " + socket_ + ": " + reason + "\n";
    }
    const std::string line = command + "\n";
    std::string answer;
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would kill
    // the test.
    if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size())) {
        std::array<char, 4096> chunk{};
        auto finished = [&] {
            // Skips the final newline to find the last line: for "a\nok\n", last is 1 and the tail
            // is "ok\n". The loop guard ensures size is at least 2 first.
            const std::size_t last = answer.rfind('\n', answer.size() - 2);
            const std::string tail = answer.substr(last == std::string::npos ? 0 : last + 1);
            return tail == "ok\n" || tail.starts_with("error: ");
        };
        while (answer.size() < 2 || answer.back() != '\n' || !finished()) {
            pollfd wait{fd, POLLIN, 0};
            // Gives up after 5s of silence or when the peer closes.
            if (::poll(&wait, 1, 5000) <= 0) {
                break;
            }
            const ssize_t got = ::recv(fd, chunk.data(), chunk.size(), 0);
            if (got <= 0) {
                break;
            }
            answer.append(chunk.data(), static_cast<std::size_t>(got));
        }
    }
    ::close(fd);
    return answer;
}

std::string Fieldsim::ctl(const std::string& command) {
    const std::string answer = ctlAnswer(command);
    // For "x\ny\nok\n" it returns "x\ny\n"; a bare "ok\n" gives tailStart 0 and returns an empty
    // string.
    const std::size_t last = answer.size() >= 2 ? answer.rfind('\n', answer.size() - 2) : 0;
    const std::size_t tailStart = last == std::string::npos ? 0 : last + 1;
    if (answer.compare(tailStart, std::string::npos, "ok\n") != 0) {
        // ADD_FAILURE is non-fatal, so the test keeps running with the whole answer.
        ADD_FAILURE() << "fieldsim ctl '" << command << "' answered: " << answer;
        return answer;
    }
    return answer.substr(0, tailStart);
}

}  // namespace dravensil::itest
