// One oscillator of a group of eight voices over a block, in 128-bit
// registers (avx2 = 0) and, where the processor has AVX2, in 256-bit ones.
#include <benchmark/benchmark.h>

#include <vector>

#include "synth/osc_lanes.h"
#include "synth/osc_lanes_avx.h"
#include "synth/synth.h"

static void BM_OscLanes(benchmark::State& state) {
  const int mode = int(state.range(0));
  const bool wide = state.range(1) != 0;
  // A wide run on a processor without AVX2 is reported as skipped instead of timing the narrow
  // path.
  if (wide && !osc_lanes_avx2_available()) {
    state.SkipWithError("no AVX2 on this processor");
    return;
  }
  osc_lanes_use_avx2(wide);
  Oscillator osc[kLanes];
  Oscillator* ptr[kLanes];
  for (int l = 0; l < kLanes; ++l) {
    osc[l] = Oscillator{};
    osc_reset(&osc[l], 1);
    osc[l].mode = mode;
    osc[l].volume = 0.5f;
    // Each lane gets its own increment and break point, so the lanes run out of step: lane 0 steps
    // by 0x01000000 and lane 1 by 0x01123457.
    osc[l].increment = 0x01000000u + 0x00123457u * uint32_t(l);
    osc[l].break_point = 0x40000000u + 0x01000000u * uint32_t(l);
  }
  for (int l = 0; l < kLanes; ++l) ptr[l] = &osc[l];
  const int n = 128;
  std::vector<float> buf(kLanes * size_t(n), 0.0f), aux(2 * kSynthMaxBlock, 0.0f);
  for (auto _ : state) {
    osc_render_lanes(ptr, kLanes, buf.data(), n, aux.data(), aux.data());
    benchmark::DoNotOptimize(buf.data());
  }
  // The width choice is shared state, so it is put back to true and later runs do not inherit a
  // 128-bit setting.
  osc_lanes_use_avx2(true);
  state.SetItemsProcessed(state.iterations() * kLanes * n);
}
BENCHMARK(BM_OscLanes)
    ->ArgsProduct({{kOscSaw, kOscPulse, kOscSine}, {0, 1}})
    ->ArgNames({"mode", "avx2"});
