// Per-sample cost of every filter mode and every distortion mode on one
// 128-sample block (the units the voices run), to complete the unit figures
// of the other synthesizer benchmarks.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "synth/distortion.h"
#include "synth/filter.h"

namespace {

constexpr int kBlock = 128;

std::vector<float> signal(int n)
{
    std::vector<float> v(n);
    for (int i = 0; i < n; ++i) v[i] = 0.5f * std::sin(0.05f * i) + 0.2f * std::sin(0.37f * i);
    return v;
}

void BM_FilterMode(benchmark::State& state)
{
    Filter f{};
    filter_reset(&f);
    const float p[3] = {static_cast<float>(state.range(0)), 90, 60};
    filter_setup(&f, p, 1.0f);
    const std::vector<float> in = signal(kBlock);
    std::vector<float> buf(kBlock);
    for (auto _ : state) {
        filter_render(&f, in.data(), buf.data(), kBlock);
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_FilterMode)->DenseRange(kFilterLowPass, kFilterLadderHighPass)->ArgName("mode");

void BM_DistortionMode(benchmark::State& state)
{
    Distortion d{};
    distortion_reset(&d);
    const float p[4] = {static_cast<float>(state.range(0)), 48, 100, 70};
    distortion_setup(&d, p, 1.0f);
    const std::vector<float> in = signal(kBlock);
    std::vector<float> buf(kBlock);
    for (auto _ : state) {
        buf = in;  // a fresh block each time (the copy is a few ns)
        distortion_render_mono(&d, buf.data(), kBlock);
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_DistortionMode)->DenseRange(kDistOverdrive, kDistFilterLast)->ArgName("mode");

}  // namespace
