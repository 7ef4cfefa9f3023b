// Cost of one data-log line as the ten-minute file grows: the file already holds 100, 100 000 or
// 600 000 lines of the same section; every measured write adds a new millisecond key to it. The
// cost per line must not grow with the file. Also the first write into such a file, which
// indexes it (a driver restarted in the middle of a busy ten-minute file): its time and how far
// the process's peak resident memory rose above what it held before; and the same first write
// after port set-up prepared the file, with what the preparation took (prepare_ms).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fakes/RecordingHostLink.h"
#include "fakes/VirtualClock.h"
#include "link/Traffic.h"
#include "platform/Clock.h"
#include "platform/IniFile.h"
#include "platform/Registry.h"
#include "platform/files/IniFiles.h"

namespace {

namespace fs = std::filesystem;
using namespace dravensil;

// Registry that names the benchmark's report folder.
class FolderRegistry final : public Registry {
public:
    explicit FolderRegistry(std::string folder) : folder_(std::move(folder)) {}
    std::optional<std::string> readString(std::string_view, std::string_view) override {
        return folder_;
    }

private:
    std::string folder_;
};

LocalTime noon() {
    LocalTime t;
    t.year = 2021;
    t.month = 3;
    t.day = 5;
    t.hour = 12;
    return t;
}

// Writes a log file of the slot 12:00 with `lines` keys, one per millisecond from 12:00:00.000.
void prefill(const fs::path& file, int lines) {
    std::ofstream out(file, std::ios::binary);
    out << "[datalog]\n";
    char key[32];
    for (int i = 0; i < lines; ++i) {
        std::snprintf(key, sizeof key, "12:%.2i:%.2i.%.3i", i / 60000, i / 1000 % 60, i % 1000);
        out << key
            << "= [<<][0025]: 01 03 14 00 01 00 02 00 03 00 04 00 05 00 06 00 07 00 08 00 "
               "09 00 0A 3C 1F \n";
    }
}

// A figure of /proc/self/status in kB ("VmRSS:", "VmHWM:").
long statusKb(const std::string& name) {
    std::ifstream status("/proc/self/status");
    std::string word;
    while (status >> word) {
        if (word == name) {
            long kb = 0;
            status >> kb;
            return kb;
        }
    }
    return 0;
}

// A report folder with a ten-minute file of `existing` lines (the section header included),
// and the sinks that write into it at the millisecond after its last key.
class LogFixture {
public:
    explicit LogFixture(int existing)
        : root_(fs::temp_directory_path() /
                ("dravensil-bench-datalog-" + std::to_string(::getpid()))),
          clock_(noon()),
          registry_(root_.string() + "/"),
          sinks_{host_, ini_, registry_, clock_, folder_} {
        fs::remove_all(root_);
        fs::create_directories(root_ / "temp");
        prefill(root_ / "temp" / "Dravensil_D1_20210305_1200.log", existing - 1);
        // Each line sleeps 1 ms first, so its key is the millisecond after the last one.
        clock_.advanceMs(static_cast<std::uint64_t>(existing - 2));
    }
    ~LogFixture() { fs::remove_all(root_); }
    LogFixture(const LogFixture&) = delete;
    LogFixture& operator=(const LogFixture&) = delete;

    void writeLine() {
        DataLogWrite(sinks_, 0, kDriverName, FrameDirection::Sent, kFrame.data(), kFrame.size());
    }
    void prepare() { DataLogPrepare(sinks_, 0, kDriverName); }

private:
    static constexpr std::array<std::uint8_t, 8> kFrame = {0x01, 0x03, 0x00, 0x00,
                                                           0x00, 0x0A, 0xC5, 0xCD};
    fs::path root_;
    VirtualClock clock_;
    RecordingHostLink host_;
    IniFiles ini_;
    FolderRegistry registry_;
    ReportFolder folder_;
    TrafficSinks sinks_;
};

void BM_DataLogLineIntoGrowingFile(benchmark::State& state) {
    LogFixture log(static_cast<int>(state.range(0)));
    // The first write indexes the file; the measured ones append.
    log.writeLine();
    for (auto _ : state) {
        log.writeLine();
    }
    state.SetItemsProcessed(state.iterations());
}

// The lines of a run stay inside the file's ten minutes (600 000 ms): the largest file leaves
// room for 1000 more.
BENCHMARK(BM_DataLogLineIntoGrowingFile)->Arg(100)->Arg(100000)->Iterations(20000);
BENCHMARK(BM_DataLogLineIntoGrowingFile)->Arg(599000)->Iterations(1000);

void BM_FirstDataLogLineIntoFile(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        {
            LogFixture log(static_cast<int>(state.range(0)));
            // Resets the peak to the resident memory now, so that the peak after the write is
            // what the write needed at most.
            std::ofstream("/proc/self/clear_refs") << "5";
            const long before = statusKb("VmRSS:");
            state.ResumeTiming();
            log.writeLine();
            state.PauseTiming();
            state.counters["peak_rss_growth_kB"] = static_cast<double>(statusKb("VmHWM:") - before);
        }
        state.ResumeTiming();
    }
}

BENCHMARK(BM_FirstDataLogLineIntoFile)
    ->Arg(100000)
    ->Arg(600000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_FirstDataLogLineAfterPrepare(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        {
            LogFixture log(static_cast<int>(state.range(0)));
            const auto start = std::chrono::steady_clock::now();
            log.prepare();
            state.counters["prepare_ms"] =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count();
            state.ResumeTiming();
            log.writeLine();
            state.PauseTiming();
        }
        state.ResumeTiming();
    }
}

BENCHMARK(BM_FirstDataLogLineAfterPrepare)
    ->Arg(600000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
