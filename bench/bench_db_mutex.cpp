// What the host's database mutex costs the driver: a wait and release with nobody else holding
// it, and with several port threads taking it in turn around a short hold, as their stores do.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "devtable/WaitDbMutex.h"
#include "platform/NamedMutex.h"
#include "platform/posix/PosixNamedMutex.h"

namespace {

using namespace dravensil;

// A mutex name of this process only, so that runs never meet the host's mutex.
std::string benchMutexName() {
    return "DravensilBenchMutex-" + std::to_string(::getpid());
}

void BM_DbMutexWaitAndRelease(benchmark::State& state) {
    // Each thread its own handle, as each port thread has.
    PosixMutexProvider provider;
    std::unique_ptr<NamedMutex> mutex = provider.createOrOpen(benchMutexName());
    if (!mutex) {
        state.SkipWithError("the mutex could not be made");
        return;
    }
    const auto holdIterations = state.range(0);
    for (auto _ : state) {
        if (!WaitDbMutex(*mutex, false)) {
            state.SkipWithError("the mutex was not taken");
            break;
        }
        for (std::int64_t i = 0; i < holdIterations; ++i)
            benchmark::DoNotOptimize(i);
        mutex->release();
    }
    mutex.reset();
    if (state.thread_index() == 0)
        ::unlink(PosixMutexProvider().fileOf(benchMutexName()).c_str());
}

// Held for nothing, and for about as long as a store takes (some microseconds of work).
BENCHMARK(BM_DbMutexWaitAndRelease)->Arg(0)->Arg(20000)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
