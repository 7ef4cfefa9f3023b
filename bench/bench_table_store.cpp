// What a poll's table work costs on its own, with no serial line: the store gate of a device,
// the host's database mutex, and the store of its 1030-byte data record, as a port thread makes
// them after every good read. Each thread is one port with a table view of its own and four
// devices, two of whose records change at every poll (as in bench_many_ports.sh); the views share
// the process's connection to the file, as the driver's port threads do. The counter
// cpu_us is the CPU time per poll of all threads: what the stores every poll must make add to a
// bare poller.
//
// Arguments: the pause in ms each thread sleeps after a poll (0: back to back; 20: a port's
// pace), so that the other ports' commits come in between as they do in the driver.
// BM_PauseOnly sleeps the same pauses without the table, for what the sleeps alone cost.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchTableFile.h"
#include "devtable/DevTableEditor.h"
#include "devtable/RecordNumbers.h"
#include "devtable/SqliteTableFactory.h"
#include "devtable/WaitDbMutex.h"
#include "fakes/TestDevice.h"
#include "platform/NamedMutex.h"
#include "platform/posix/PosixNamedMutex.h"

namespace {

using namespace dravensil;

constexpr int kPorts = 64;
constexpr int kDevicesPerPort = 4;

std::string portPath(int port) {
    return "\\\\.\\COM" + std::to_string(port);
}

// A table of kPorts ports of four devices each, made once for the whole run and removed at exit.
class BenchTable {
public:
    BenchTable() {
        char pattern[] = "/tmp/bench-table-store-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) {
            std::perror("bench_table_store: mkdtemp");
            return;
        }
        dir_ = pattern;
        path_ = dir_ + "/devtable.sqlite3";
        std::vector<DeviceEntry> entries;
        for (int port = 1; port <= kPorts; ++port) {
            for (int s = 1; s <= kDevicesPerPort; ++s) {
                DevDataStruct rec = TestDevice(portPath(port));
                rec.station = static_cast<std::uint8_t>(s);
                entries.push_back(
                    {static_cast<std::uint16_t>((port - 1) * kDevicesPerPort + s), rec});
            }
        }
        std::string error;
        if (!MakeBenchTableFile(path_, entries, error)) {
            std::fprintf(stderr, "bench_table_store: table %s: %s\n", path_.c_str(), error.c_str());
            path_.clear();
        }
    }
    ~BenchTable() {
        if (!dir_.empty())
            std::filesystem::remove_all(dir_);
    }
    BenchTable(const BenchTable&) = delete;
    BenchTable& operator=(const BenchTable&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string dir_;
    std::string path_;
};

const BenchTable& Table() {
    static const BenchTable table;
    return table;
}

// The driver's factory of table views: one connection for all the threads.
SqliteTableFactory& Factory() {
    static SqliteTableFactory factory(Table().path());
    return factory;
}

// A mutex name of this process only, so that runs never meet the host's mutex.
std::string benchMutexName() {
    return "DravensilBenchTableMutex-" + std::to_string(::getpid());
}

double threadCpuUs() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

// The threads' CPU time, summed over them and divided by all their polls.
void ReportCpuPerPoll(benchmark::State& state, double startUs) {
    state.counters["cpu_us"] =
        benchmark::Counter(threadCpuUs() - startUs, benchmark::Counter::kAvgIterations);
}

void BM_PollTableWork(benchmark::State& state) {
    const auto pause = std::chrono::milliseconds(state.range(0));
    const int port = state.thread_index() % kPorts + 1;
    if (Table().path().empty()) {
        state.SkipWithError("the table could not be made");
        return;
    }
    const std::unique_ptr<DevTable> table =
        Factory().openPortView("Dravensil", static_cast<std::uint16_t>(port));
    PosixMutexProvider provider;
    std::unique_ptr<NamedMutex> mutex = provider.createOrOpen(benchMutexName());
    if (!table || !mutex) {
        state.SkipWithError("the view or the mutex could not be opened");
        return;
    }
    DevTable& view = *table;
    std::uint32_t count = 0;
    int station = 0;
    const double startUs = threadCpuUs();
    for (auto _ : state) {
        station = station % kDevicesPerPort + 1;
        const auto d = static_cast<std::uint16_t>((port - 1) * kDevicesPerPort + station);
        if (view.GetDevData(writeResultGoodRecord(d)) == 1) {
            const DbMutexHold hold{*mutex, false};
            if (!hold) {
                state.SkipWithError("the mutex was not taken");
                break;
            }
            std::memset(view.recordBuffer.data, 0, kDataAreaSize);
            if (station <= 2) {
                ++count;
                std::memcpy(view.recordBuffer.data, &count, sizeof count);
            }
            view.recordBuffer.status = 0;
            if (view.SetDevData(dataRecord(d)) != 1) {
                state.SkipWithError("a store failed");
                break;
            }
        }
        if (pause.count() > 0)
            std::this_thread::sleep_for(pause);
    }
    ReportCpuPerPoll(state, startUs);
    mutex.reset();
    if (state.thread_index() == 0)
        ::unlink(PosixMutexProvider().fileOf(benchMutexName()).c_str());
}

void BM_PauseOnly(benchmark::State& state) {
    const auto pause = std::chrono::milliseconds(state.range(0));
    const double startUs = threadCpuUs();
    for (auto _ : state)
        std::this_thread::sleep_for(pause);
    ReportCpuPerPoll(state, startUs);
}

BENCHMARK(BM_PollTableWork)->Arg(0)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_PollTableWork)->Arg(20)->Threads(kPorts)->MinTime(5)->UseRealTime();
BENCHMARK(BM_PauseOnly)->Arg(20)->Threads(kPorts)->MinTime(5)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
