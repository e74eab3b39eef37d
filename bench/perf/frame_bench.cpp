// intro_frame without OpenGL (the driver's calls of kolvane-shot --no-render)
// through one minute of ordinary scripted play. Every frame is timed on the
// thread's CPU clock, so time lost to other processes on a shared machine
// does not count; the counters give the median and the worst frame in
// microseconds.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <vector>

#include "bench/perf/scripted_play.h"

namespace {

constexpr int kFrames = 60000 / SCRIPTED_FRAME_MS;

double thread_cpu_us()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) * 1e-3;
}

void BM_IntroFrameNoGl(benchmark::State& state)
{
    std::vector<double> times(kFrames);
    std::vector<double> all;
    all.reserve(static_cast<size_t>(kFrames) * 8);
    for (auto _ : state) {
        state.PauseTiming();
        if (!scripted_play_open()) {
            state.SkipWithError("the platform double did not open");
            return;
        }
        state.ResumeTiming();
        for (int f = 0; f < kFrames; ++f) {
            scripted_input(f);
            const double start = thread_cpu_us();
            intro_frame(scripted_time(f));
            times[f] = thread_cpu_us() - start;
        }
        state.PauseTiming();
        scripted_play_close();
        all.insert(all.end(), times.begin(), times.end());
        state.ResumeTiming();
    }
    std::sort(all.begin(), all.end());
    state.counters["median_us"] = all[all.size() / 2];
    state.counters["worst_us"] = all.back();
    state.counters["frames"] = static_cast<double>(all.size());
}
BENCHMARK(BM_IntroFrameNoGl)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
