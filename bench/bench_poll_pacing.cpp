// Pass rate of one port with 32 online devices, measured against the pass time that the poll
// cycle's own pacing predicts: 30 ms per pass, and per due device 5 ms after the visit, one 5 ms
// reception step (the reply is there at the first look), and frameDelay after the good exchange
// and again after the successful visit. Whatever a pass takes beyond that is the operating
// system's sleep overshoot plus the time spent outside the sleeps: the engine's own work, its
// system calls and any wait for a processor. The engine's clock is wrapped to measure both.
//
// Four runs of the same port, devices and engine:
//   virtual         VirtualClock and an in-process scripted line: the pass time on the virtual
//                   clock must equal the prediction exactly; the CPU per pass is the engine's
//                   work without any real sleep.
//   scripted        the real clock and the in-process scripted line (replies 1 ms after each
//                   request), so no pseudo-terminal is involved.
//   fieldsim        the real clock and the real serial layer on fieldsim's pseudo-terminals,
//                   with an in-memory device table.
//   fieldsim+table  the same with the SQLite device table the driver uses.
//
//   bench_poll_pacing [--seconds N] [--fieldsim PATH] [--devices N]
// Real-time runs last N seconds each (default 15). fieldsim defaults to the one beside this
// program; without one the fieldsim runs are skipped.
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "BenchTableFile.h"
#include "devtable/DevDataStruct.h"
#include "devtable/DevTableEditor.h"
#include "devtable/SqliteTableFactory.h"
#include "fakes/FakeNamedMutex.h"
#include "fakes/MemoryDevTable.h"
#include "fakes/MemoryFileStore.h"
#include "fakes/RecordingHostLink.h"
#include "fakes/RecordingPortOwner.h"
#include "fakes/ScriptedSerialPort.h"
#include "fakes/TestDevice.h"
#include "fakes/VirtualClock.h"
#include "link/HostWindows.h"
#include "link/PortContext.h"
#include "link/Traffic.h"
#include "platform/Clock.h"
#include "platform/IniFile.h"
#include "platform/Registry.h"
#include "platform/SystemClock.h"
#include "platform/files/IniFiles.h"
#include "platform/files/IniRegistry.h"
#include "platform/posix/PosixSerialOpener.h"
#include "poll/PollCycle.h"
#include "poll/PortSetUp.h"
#include "serial/Frame.h"

namespace dravensil::bench {
namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

constexpr std::uint32_t kPassMs = 30;     // sleep at the start of every pass
constexpr std::uint32_t kDueVisitMs = 5;  // sleep after the visit of a due device
constexpr std::uint32_t kRxStepMs = 5;    // one reception step
constexpr std::uint16_t kRegisters = 8;   // per device: one block of 8 holding registers
constexpr std::uint16_t kDelayText = 0;   // delayText: frameDelay = 0 + 5
constexpr std::uint16_t kFrameDelayMs = kDelayText + 5;
constexpr const char* kCom1 = "\\\\.\\COM1";

// The pass time the pacing predicts for n online devices, all due, each answering within one
// reception step: the wait for the header takes one step and finds the whole reply there.
double PredictedPassMs(int n) {
    const std::uint32_t perDevice = kDueVisitMs + kRxStepMs + 2 * kFrameDelayMs;
    return kPassMs + static_cast<double>(n) * perDevice;
}

DevDataStruct Device(std::uint16_t station, const char* portPath) {
    DevDataStruct rec = TestDevice(portPath);
    rec.station = station;
    rec.replyTimeout = 300;
    rec.count = kRegisters;
    setFieldText(rec.delayText, std::to_string(kDelayText));
    return rec;
}

// Reply to a read of holding registers: radio prefix, station, 3, byte count, values, CRC.
std::optional<ScriptedReply> HoldingRegisterReply(const std::vector<std::uint8_t>& written,
                                                  std::uint32_t delayMs) {
    if (written.size() != 10 || written[3] != 3)
        return std::nullopt;
    const std::uint16_t quantity = static_cast<std::uint16_t>(written[6] << 8 | written[7]);
    std::vector<std::uint8_t> frame{written[2], 3, static_cast<std::uint8_t>(2 * quantity)};
    for (std::uint16_t i = 0; i < quantity; ++i) {
        frame.push_back(0);
        frame.push_back(static_cast<std::uint8_t>(i));
    }
    const std::uint16_t crc = Crc16(frame.data(), static_cast<std::uint16_t>(frame.size()), 0);
    std::vector<std::uint8_t> reply{0x0C, 0x00};
    reply.insert(reply.end(), frame.begin(), frame.end());
    reply.push_back(static_cast<std::uint8_t>(crc >> 8));
    reply.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    return ScriptedReply{reply, delayMs, 0};
}

double ThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The engine's clock with its sleeps counted: what the engine asked for and, under the real
// clock, how long the sleeps really took. Used by the polling thread alone.
class TimedClock final : public Clock {
public:
    // realTime: the sleeps really sleep, so their time and CPU are measured too.
    TimedClock(Clock& inner, bool realTime) : inner_(inner), realTime_(realTime) {}
    void sleepMs(std::uint32_t ms) override {
        askedMs += ms;
        if (!realTime_) {
            inner_.sleepMs(ms);
            return;
        }
        const auto start = Steady::now();
        const double cpuStart = ThreadCpuMs();
        inner_.sleepMs(ms);
        sleepCpuMs += ThreadCpuMs() - cpuStart;
        sleptMs += std::chrono::duration<double, std::milli>(Steady::now() - start).count();
    }
    LocalTime localNow() override { return inner_.localNow(); }
    std::uint64_t monotonicMs() override { return inner_.monotonicMs(); }
    std::int64_t unixMs() override { return inner_.unixMs(); }

    double askedMs = 0;     // sum of the sleeps asked for
    double sleptMs = 0;     // real time spent in them
    double sleepCpuMs = 0;  // CPU time the thread spent in them (system calls, switching)

private:
    Clock& inner_;
    bool realTime_;
};

// Opens the lines of another opener and times their writes: a write returns once the line has
// taken the bytes, which on a pseudo-terminal means once fieldsim has read them.
class TimedOpener final : public SerialOpener {
public:
    explicit TimedOpener(SerialOpener& inner) : inner_(inner) {}
    std::unique_ptr<SerialPort> open(const std::string& portPath, int& errorCode) override {
        auto port = inner_.open(portPath, errorCode);
        if (!port)
            return port;
        return std::make_unique<Port>(std::move(port), writeMs);
    }

    double writeMs = 0;  // real time spent in the lines' writes

private:
    class Port final : public SerialPort {
    public:
        Port(std::unique_ptr<SerialPort> inner, double& writeMs)
            : inner_(std::move(inner)), writeMs_(writeMs) {}
        LineSettings readSettings() override { return inner_->readSettings(); }
        bool applySettings(const LineSettings& s) override { return inner_->applySettings(s); }
        bool setDtr(bool raised) override { return inner_->setDtr(raised); }
        bool setRts(bool raised) override { return inner_->setRts(raised); }
        bool purge() override { return inner_->purge(); }
        int bytesWaiting() override { return inner_->bytesWaiting(); }
        int read(std::uint8_t* buffer, std::size_t n) override { return inner_->read(buffer, n); }
        int write(const std::uint8_t* data, std::size_t n) override {
            const auto start = Steady::now();
            const int written = inner_->write(data, n);
            writeMs_ += std::chrono::duration<double, std::milli>(Steady::now() - start).count();
            return written;
        }

    private:
        std::unique_ptr<SerialPort> inner_;
        double& writeMs_;
    };

    SerialOpener& inner_;
};

// The process-wide services of a run besides its clock, line and table.
struct Services {
    RecordingHostLink host;
    FakeMutexProvider mutexes;
    IniFiles ini;
    ReportFolder reportFolder;
    MemoryFileStore files;
};

struct Figures {
    long passes = 0;
    double passMs = 0;      // time of the measured passes on the engine's clock
    double askedMs = 0;     // sleeps the engine asked for in them
    double sleptMs = 0;     // real time those sleeps took
    double cpuMs = 0;       // CPU time of the polling thread
    double sleepCpuMs = 0;  // the part of it spent in the sleeps
    double writeMs = 0;     // real time spent in the lines' writes
    bool allOnline = false;
};

// Sets the port up, runs one pass to bring the devices online, then measures passes until
// enough() says so. trim runs every few passes to drop what the fakes record.
Figures Measure(
    PortEnv& env, TimedClock& clock, TimedOpener& opener, int devices,
    const std::function<bool()>& enough, const std::function<void()>& trim = [] {}) {
    RecordingPortOwner owner;
    PortContext ctx(env, owner, 1);
    Figures f;
    if (!SetUpPortThread(ctx)) {
        std::fprintf(stderr, "bench_poll_pacing: the port could not be set up\n");
        return f;
    }
    RunPass(ctx);
    const std::uint64_t clockStart = clock.monotonicMs();
    const double askedStart = clock.askedMs;
    const double sleptStart = clock.sleptMs;
    const double sleepCpuStart = clock.sleepCpuMs;
    const double writeStart = opener.writeMs;
    const double cpuStart = ThreadCpuMs();
    while (!enough()) {
        RunPass(ctx);
        ++f.passes;
        if (f.passes % 8 == 0)
            trim();
    }
    f.cpuMs = ThreadCpuMs() - cpuStart;
    f.passMs = static_cast<double>(clock.monotonicMs() - clockStart);
    f.askedMs = clock.askedMs - askedStart;
    f.sleptMs = clock.sleptMs - sleptStart;
    f.sleepCpuMs = clock.sleepCpuMs - sleepCpuStart;
    f.writeMs = opener.writeMs - writeStart;
    f.allOnline = true;
    for (int d = 1; d <= devices; ++d) {
        const DevPollState* state = ctx.devices.find(static_cast<std::uint16_t>(d));
        f.allOnline = f.allOnline && state && state->served() && state->failCount == 0;
    }
    ReleasePortContext(ctx);
    return f;
}

// The figures of one run. Sleeps asked beyond the prediction are reception steps added
// because a reply had not come within one step; time outside the sleeps is the engine's own
// work, its system calls and any wait for a processor.
void Print(const char* name, int devices, const Figures& f, bool realTime) {
    if (f.passes == 0)
        return;
    const double n = static_cast<double>(f.passes);
    const double predicted = PredictedPassMs(devices);
    const double perPass = f.passMs / n;
    std::printf(
        "%-14s %5ld passes  %7.2f ms/pass (%.3f passes/s)  predicted %6.2f  "
        "deviation %+6.2f%%%s\n",
        name, f.passes, perPass, 1000.0 / perPass, predicted, (perPass / predicted - 1.0) * 100.0,
        f.allOnline ? "" : "  (NOT all devices online)");
    const double sleeps = 1.0 + 4.0 * devices;  // per pass
    const double engineCpu = (f.cpuMs - f.sleepCpuMs) / n;
    if (!realTime) {
        std::printf("%-14s sleeps asked %.2f ms/pass; CPU outside the sleeps %.3f ms/pass\n", "",
                    f.askedMs / n, engineCpu);
        return;
    }
    const double outside = perPass - f.sleptMs / n;
    std::printf(
        "%-14s sleeps asked %.2f ms/pass (%+.2f beyond the pacing), slept %.2f "
        "(overshoot %.3f ms per sleep)\n",
        "", f.askedMs / n, f.askedMs / n - predicted, f.sleptMs / n,
        (f.sleptMs - f.askedMs) / n / sleeps);
    std::printf(
        "%-14s outside sleeps %.2f ms/pass = %.2f%% of the pass, of it %.2f ms in the "
        "lines' writes (until the line took the bytes)\n",
        "", outside, outside / perPass * 100.0, f.writeMs / n);
    std::printf(
        "%-14s CPU %.3f ms/pass: %.3f outside the sleeps, %.3f in them (%.1f us per "
        "sleep)\n",
        "", f.cpuMs / n, engineCpu, f.sleepCpuMs / n, f.sleepCpuMs * 1000.0 / n / sleeps);
}

// The port against the in-process scripted line, which answers 1 ms after each request.
// Under virtual time the run is 2000 passes; under the real clock it lasts seconds.
Figures RunScripted(Clock& clock, int devices, double seconds) {
    ScriptedSerialOpener opener(clock);
    opener.port(kCom1).onWrite(
        [](const std::vector<std::uint8_t>& written) { return HoldingRegisterReply(written, 1); });
    MemoryDevTable table;
    for (int d = 1; d <= devices; ++d)
        table.putDevice(static_cast<std::uint16_t>(d),
                        Device(static_cast<std::uint16_t>(d), kCom1));
    Services s;
    s.host.addWindow(std::string(kHostMainWindowTitle));
    IniRegistry registry("/nonexistent/registry.ini");
    const bool virtualTime = dynamic_cast<VirtualClock*>(&clock) != nullptr;
    TimedClock timed(clock, !virtualTime);
    TimedOpener timedOpener(opener);
    PortEnv env{timed, timedOpener, s.host,         table,   s.mutexes,
                s.ini, registry,    s.reportFolder, s.files, ""};
    long passes = 0;
    const auto end = Steady::now() + std::chrono::duration<double>(seconds);
    return Measure(
        env, timed, timedOpener, devices,
        [&] { return virtualTime ? passes++ >= 2000 : Steady::now() >= end; },
        [&table] { table.clearCalls(); });
}

// fieldsim with one prefixed port COM1 and stations 1..devices, in its own folder.
class FieldsimProcess {
public:
    FieldsimProcess(const std::string& program, const fs::path& dir, int stations) {
        std::vector<std::string> args{program,
                                      "--dir",
                                      dir.string(),
                                      "--registry",
                                      (dir / "registry.ini").string(),
                                      "--report-path",
                                      (dir / "report").string() + "/",
                                      "--port",
                                      "COM1"};
        for (int s = 1; s <= stations; ++s) {
            args.push_back("--station");
            args.push_back(std::to_string(s));
        }
        const fs::path log = dir / "fieldsim.log";
        std::fflush(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            std::vector<char*> argv;
            for (std::string& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            if (!std::freopen(log.c_str(), "w", stdout) || !std::freopen("/dev/null", "r", stdin))
                _exit(127);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        for (int i = 0; i < 100; ++i) {
            std::ifstream in(log);
            const std::string text((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
            if (text.find("fieldsim ready") != std::string::npos) {
                ready_ = true;
                return;
            }
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    ~FieldsimProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }
    FieldsimProcess(const FieldsimProcess&) = delete;
    FieldsimProcess& operator=(const FieldsimProcess&) = delete;
    bool ready() const { return ready_; }

private:
    pid_t pid_ = -1;
    bool ready_ = false;
};

// Which device table the fieldsim runs use.
enum class TableKind { Memory, Sqlite };

// Fills a fresh SQLite table file with the devices; false (with a message) when that fails.
bool CreateSqliteTable(const std::string& path, int devices) {
    std::vector<DeviceEntry> entries;
    for (int d = 1; d <= devices; ++d)
        entries.push_back(
            {static_cast<std::uint16_t>(d), Device(static_cast<std::uint16_t>(d), kCom1)});
    std::string error;
    if (!MakeBenchTableFile(path, entries, error)) {
        std::fprintf(stderr, "bench_poll_pacing: table %s: %s\n", path.c_str(), error.c_str());
        return false;
    }
    return true;
}

Figures RunFieldsim(int devices, double seconds, const std::string& program, TableKind kind) {
    char pattern[] = "/tmp/bench-poll-pacing-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        std::perror("bench_poll_pacing: mkdtemp");
        return {};
    }
    // Removes the folder on every way out, after fieldsim (declared later) has stopped.
    struct Folder {
        fs::path path;
        ~Folder() {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    } folder{pattern};
    const fs::path& dir = folder.path;
    Figures f;
    {
        FieldsimProcess sim(program, dir, devices);
        const std::string tablePath = (dir / "devtable.sqlite3").string();
        if (!sim.ready()) {
            std::ifstream log(dir / "fieldsim.log");
            const std::string text((std::istreambuf_iterator<char>(log)),
                                   std::istreambuf_iterator<char>());
            std::fprintf(stderr, "bench_poll_pacing: %s did not start: %s\n", program.c_str(),
                         text.c_str());
            return f;
        }
        if (kind == TableKind::Sqlite && !CreateSqliteTable(tablePath, devices))
            return f;
        MemoryDevTable memory;
        for (int d = 1; d <= devices; ++d)
            memory.putDevice(static_cast<std::uint16_t>(d),
                             Device(static_cast<std::uint16_t>(d), kCom1));
        SqliteTableFactory sqlite(tablePath);
        DevTableFactory& tables =
            kind == TableKind::Sqlite ? static_cast<DevTableFactory&>(sqlite) : memory;
        SystemClock clock;
        IniRegistry registry((dir / "registry.ini").string());
        PosixSerialOpener opener(registry);
        Services s;
        s.host.addWindow(std::string(kHostMainWindowTitle));
        TimedClock timed(clock, true);
        TimedOpener timedOpener(opener);
        PortEnv env{timed, timedOpener, s.host,         tables,  s.mutexes,
                    s.ini, registry,    s.reportFolder, s.files, (dir / "report").string() + "/"};
        const auto end = Steady::now() + std::chrono::duration<double>(seconds);
        f = Measure(
            env, timed, timedOpener, devices, [end] { return Steady::now() >= end; },
            [&memory] { memory.clearCalls(); });
    }
    return f;
}

std::string BesideThisProgram(const char* name) {
    std::error_code ignored;
    const fs::path self = fs::read_symlink("/proc/self/exe", ignored);
    return (self.parent_path() / name).string();
}

}  // namespace
}  // namespace dravensil::bench

int main(int argc, char** argv) {
    using namespace dravensil::bench;
    double seconds = 15;
    int devices = 32;
    std::string fieldsim = BesideThisProgram("fieldsim");
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc) {
            std::fprintf(stderr, "usage: %s [--seconds N] [--fieldsim PATH] [--devices N]\n",
                         argv[0]);
            return 2;
        }
        const char* value = argv[++i];
        if (option == "--seconds") {
            seconds = std::atof(value);
        } else if (option == "--devices") {
            devices = std::atoi(value);
        } else if (option == "--fieldsim") {
            fieldsim = value;
        } else {
            std::fprintf(stderr, "bench_poll_pacing: unknown option %s\n", option.c_str());
            return 2;
        }
    }
    if (seconds <= 0 || devices < 1 || devices > 247) {
        std::fprintf(stderr, "bench_poll_pacing: --seconds must be positive, --devices 1..247\n");
        return 2;
    }
    std::printf(
        "one port, %d devices of 8 holding registers each, period 1, frameDelay %u ms; "
        "real-time runs of %.0f s\n",
        devices, kFrameDelayMs, seconds);
    dravensil::VirtualClock virtualClock;
    dravensil::SystemClock systemClock;
    Print("virtual", devices, RunScripted(virtualClock, devices, seconds), false);
    Print("scripted", devices, RunScripted(systemClock, devices, seconds), true);
    if (access(fieldsim.c_str(), X_OK) != 0) {
        std::printf("fieldsim runs skipped: %s not found (--fieldsim PATH)\n", fieldsim.c_str());
        return 0;
    }
    Print("fieldsim", devices, RunFieldsim(devices, seconds, fieldsim, TableKind::Memory), true);
    Print("fieldsim+table", devices, RunFieldsim(devices, seconds, fieldsim, TableKind::Sqlite),
          true);
    return 0;
}
