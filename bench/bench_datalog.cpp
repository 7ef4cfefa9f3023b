// Cost of one data-log line as the ten-minute file grows: the file already holds 100 or 100 000
// lines of the same section; every measured write adds a new millisecond key to it. The cost
// per line must not grow with the file.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fakes/RecordingHostLink.h"
#include "link/Traffic.h"
#include "platform/Clock.h"
#include "platform/IniFile.h"
#include "platform/Registry.h"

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

void BM_DataLogLineIntoGrowingFile(benchmark::State& state) {
    const int existing = static_cast<int>(state.range(0));
    const fs::path root =
        fs::temp_directory_path() / ("dravensil-bench-datalog-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "temp");
    prefill(root / "temp" / "Dravensil_D1_20210305_1200.log", existing);

    // Virtual time starts after the prefilled keys; each line sleeps 1 ms, so every key is new
    // and every line of the run stays in the same ten-minute file.
    VirtualClock clock(noon());
    clock.advanceMs(static_cast<std::uint64_t>(existing));
    RecordingHostLink host;
    IniFiles ini;
    FolderRegistry registry(root.string() + "/");
    ReportFolder folder;
    TrafficSinks sinks{host, ini, registry, clock, folder};
    const std::vector<std::uint8_t> frame = {0x01, 0x03, 0x00, 0x00, 0x00, 0x0A, 0xC5, 0xCD};

    // The first write indexes the file; the measured ones append.
    DataLogWrite(sinks, 0, kDriverName, FrameDirection::Sent, frame.data(), frame.size());
    for (auto _ : state) {
        DataLogWrite(sinks, 0, kDriverName, FrameDirection::Sent, frame.data(), frame.size());
    }
    state.SetItemsProcessed(state.iterations());
    fs::remove_all(root);
}

// 20 000 lines at 1 ms each keep the whole run inside one ten-minute file.
BENCHMARK(BM_DataLogLineIntoGrowingFile)->Arg(100)->Arg(100000)->Iterations(20000);

}  // namespace

BENCHMARK_MAIN();
