// sleep-steps: how long the real clock's 5 ms sleeps take on this Windows (or Wine), the step
// of the driver's reception and pacing. Prints the mean, the 99th percentile and the longest of
// a number of sleeps (200 unless given).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/Clock.h"
#include "platform/SystemClock.h"

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::max(10, std::atoi(argv[1])) : 200;
    constexpr std::uint32_t kStepMs = 5;
    dravensil::SystemClock clock;
    clock.sleepMs(1);  // the first sleep sets the timer resolution
    std::vector<double> taken;
    taken.reserve(static_cast<std::size_t>(count));
    // Single sleeps are timed to the millisecond; the mean comes from the whole run.
    const std::uint64_t start = clock.monotonicMs();
    for (int i = 0; i < count; ++i) {
        const std::uint64_t before = clock.monotonicMs();
        clock.sleepMs(kStepMs);
        taken.push_back(static_cast<double>(clock.monotonicMs() - before));
    }
    const double total = static_cast<double>(clock.monotonicMs() - start);
    std::sort(taken.begin(), taken.end());
    std::printf("%d sleeps of %u ms: mean %.2f ms, 99th percentile %.0f ms, longest %.0f ms\n",
                count, kStepMs, total / count, taken[static_cast<std::size_t>(count * 99 / 100)],
                taken.back());
    return 0;
}
