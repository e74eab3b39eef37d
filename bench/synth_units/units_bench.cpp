// Cost of one 128-sample block of each synthesizer unit.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "synth/bass_boost.h"
#include "synth/compressor.h"
#include "synth/dc_blocker.h"
#include "synth/distortion.h"
#include "synth/echo.h"
#include "synth/filter.h"
#include "synth/master_cut.h"
#include "synth/mod_delay.h"
#include "synth/reverb.h"

namespace {

constexpr int kBlock = 128;

// Sums two sines, so every value lies within -0.7 to 0.7; the same input feeds every unit.
std::vector<float> signal(int n) {
  std::vector<float> v(n);
  for (int i = 0; i < n; ++i) v[i] = 0.5f * std::sin(0.05f * i) + 0.2f * std::sin(0.37f * i);
  return v;
}

// Every filter mode and every distortion mode, per sample of the block.
void BM_FilterMode(benchmark::State& state) {
  Filter f{};
  filter_reset(&f);
  const float p[3] = {static_cast<float>(state.range(0)), 90, 60};
  filter_setup(&f, p, 1.0f);
  const std::vector<float> in = signal(kBlock);
  std::vector<float> buf(kBlock);
  for (auto _ : state) {
    // The filter reads in and writes buf, so the input needs no refresh between iterations.
    filter_render(&f, in.data(), buf.data(), kBlock);
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetItemsProcessed(state.iterations() * kBlock);
}
// DenseRange includes both ends, so every mode from kFilterLowPass to kFilterLadderHighPass runs
// once.
BENCHMARK(BM_FilterMode)->DenseRange(kFilterLowPass, kFilterLadderHighPass)->ArgName("mode");

void BM_DistortionMode(benchmark::State& state) {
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

void BM_DistortionStereoFilter(benchmark::State& state) {
  Distortion d{};
  distortion_reset(&d);
  const float p[4] = {10, 32, 80, 60};
  distortion_setup(&d, p, 1.0f);
  // buf is never refilled, so each iteration distorts the previous iteration's output. Unlike the
  // mono case, no items are counted, only time.
  std::vector<float> buf = signal(2 * kBlock);
  for (auto _ : state) {
    distortion_render_stereo(&d, buf.data(), kBlock);
    benchmark::DoNotOptimize(buf.data());
  }
}
BENCHMARK(BM_DistortionStereoFilter);

void BM_DcBlockerStereo(benchmark::State& state) {
  DcBlockerStereo b{};
  std::vector<float> buf = signal(2 * kBlock);
  for (auto _ : state) {
    // The last argument is 1 - 126 / 44100, about 0.99714, taken from the 44100 Hz rate used in
    // these benchmarks.
    dc_blocker_render_stereo(&b, buf.data(), kBlock, 1.0f - 126.0f / 44100.0f);
    benchmark::DoNotOptimize(buf.data());
  }
}
BENCHMARK(BM_DcBlockerStereo);

void BM_BassBoost(benchmark::State& state) {
  BassBoost b{};
  // Passes the sine and cosine of the same angle, 0.02137 radians, alongside 100.
  bass_boost_setup(&b, 100, std::sin(0.02137f), std::cos(0.02137f));
  std::vector<float> buf = signal(2 * kBlock);
  for (auto _ : state) {
    bass_boost_render(&b, buf.data(), kBlock);
    benchmark::DoNotOptimize(buf.data());
  }
}
BENCHMARK(BM_BassBoost);

void BM_ModDelay(benchmark::State& state) {
  // The delay lines live in these vectors, 2048 samples each. They are declared before d, so they
  // are destroyed after it.
  std::vector<float> l(2048), r(2048);
  ModDelay d{};
  mod_delay_attach(&d, l.data(), r.data(), 2048);
  const float p[7] = {96, 80, 20, 22, 60, 40, 90};
  mod_delay_setup(&d, p, 1.0f);
  std::vector<float> buf = signal(2 * kBlock);
  for (auto _ : state) {
    mod_delay_render_insert(&d, buf.data(), kBlock);
    benchmark::DoNotOptimize(buf.data());
  }
}
BENCHMARK(BM_ModDelay);

void BM_Compressor(benchmark::State& state) {
  auto c = std::make_unique<Compressor>();
  compressor_init(c.get());
  // The first two parameters come from the benchmark arguments, giving the four combinations of 1
  // or 2 with 0 or 1 listed below.
  const float p[9] = {static_cast<float>(state.range(0)), static_cast<float>(state.range(1)), 0, 20, 60, 100, 30, 60, 64};
  compressor_setup(c.get(), p);
  const std::vector<float> in = signal(2 * kBlock);
  std::vector<float> buf(2 * kBlock), det(2 * kBlock);
  for (auto _ : state) {
    // buf is restored from in on each pass so every block compresses the same input; det is passed
    // as a separate buffer of 2 * kBlock values.
    buf = in;
    compressor_render(c.get(), buf.data(), det.data(), kBlock);
    benchmark::DoNotOptimize(buf.data());
  }
}
BENCHMARK(BM_Compressor)->Args({1, 0})->Args({2, 0})->Args({1, 1})->Args({2, 1});

void BM_Reverb(benchmark::State& state) {
  auto r = std::make_unique<Reverb>();
  reverb_clear(r.get());
  const float p[4] = {42, 112, 32, 63};
  reverb_setup(r.get(), p, 1.0f);
  // A mono send of kBlock samples goes in, and a stereo mix of 2 * kBlock values comes out.
  const std::vector<float> send = signal(kBlock);
  std::vector<float> mix(2 * kBlock);
  for (auto _ : state) {
    reverb_render(r.get(), send.data(), mix.data(), kBlock);
    benchmark::DoNotOptimize(mix.data());
  }
}
BENCHMARK(BM_Reverb);

void BM_Echo(benchmark::State& state) {
  // The echo reuses the ModDelay type, with its own two lines of kEchoLineLength samples each.
  std::vector<float> l(kEchoLineLength), r(kEchoLineLength);
  ModDelay e{};
  echo_attach(&e, l.data(), r.data());
  const float p[7] = {100, 80, 62, 66, 0, 0, 64};
  echo_setup(&e, p, 1.0f);
  const std::vector<float> send = signal(kBlock);
  std::vector<float> mix(2 * kBlock);
  for (auto _ : state) {
    echo_render(&e, send.data(), mix.data(), kBlock);
    benchmark::DoNotOptimize(mix.data());
  }
}
BENCHMARK(BM_Echo);

void BM_MasterCut(benchmark::State& state) {
  MasterCut m{};
  const float p[2] = {0, 121};
  master_cut_setup(&m, p);
  // Only two parameters, 0 and 121, are set. The buffer is processed in place and never refilled,
  // so each pass cuts the previous pass's output.
  std::vector<float> buf = signal(2 * kBlock);
  for (auto _ : state) {
    master_cut_render(&m, buf.data(), kBlock);
    benchmark::DoNotOptimize(buf.data());
  }
}
BENCHMARK(BM_MasterCut);

}  // namespace
