// Cost of rendering through the engine: one voice per oscillator mode, and a
// busy engine with many voices.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "synth/synth.h"

namespace {

// Returns 94 bytes: a 4-byte header whose first byte is 4, then one 90-byte patch. The patch is
// zero except for the bytes set below, with the oscillator mode in byte 2.
std::vector<uint8_t> one_patch_bank(int osc_mode) {
  std::vector<uint8_t> bank(4 + 90, 0);
  bank[0] = 4;
  uint8_t* b = bank.data() + 4;
  b[0] = 64;
  b[1] = 64;
  // Sets bytes 4-5, 10-11 and 16-17, the first two of each of three 6-byte groups.
  for (int k = 0; k < 3; ++k) {
    b[4 + 6 * k] = 64;
    b[5 + 6 * k] = 64;
  }
  b[2] = static_cast<uint8_t>(osc_mode);
  b[6] = 40;       // colour
  b[7] = 100;      // volume
  b[8] = 3;        // oscillator 2: a sine, so phase modulation has input
  b[13] = 60;
  b[27] = 64;
  b[29] = 32;
  b[34] = 127;     // envelope 1 holds
  b[35] = 64;
  b[36] = 100;
  b[37] = 127;
  b[59] = 100;
  b[59 + 13] = 64;
  b[59 + 28] = 64;
  b[88] = 64;      // polyphony
  return bank;
}

// The patch map points into bank, so bank must stay alive and unchanged while state uses the map.
struct Engine {
  std::vector<uint8_t> bank;
  PatchMap map{};
  std::unique_ptr<SynthState> state{new SynthState};
};

void start(Engine& e, int osc_mode, int notes) {
  e.bank = one_patch_bank(osc_mode);
  e.map = PatchMap{e.bank.data(), static_cast<uint32_t>(e.bank.size())};
  synth_init(e.state.get(), &e.map, 44100);
  std::vector<uint8_t> ev;
  for (int i = 0; i < notes; ++i) {
    // Note-on status 0x90 plus channel i % 15, so only channels 0 to 14 are used, with note 36 + i
    // at velocity 100. For example, i = 20 gives channel 5 and note 56, and 64 voices reach note
    // 99.
    ev.insert(ev.end(), {static_cast<uint8_t>(0x90 | (i % 15)), static_cast<uint8_t>(36 + i),
                         100});
  }
  ev.push_back(kSynthEventEnd);
  synth_process_events(e.state.get(), ev.data());
}

void BM_OneVoicePerMode(benchmark::State& st) {
  Engine e;
  start(e, static_cast<int>(st.range(0)), 1);
  std::vector<float> out(2 * 1024);
  for (auto _ : st) {
    // Renders 1024 frames into the 2048-float buffer; the items processed count frames.
    synth_render(e.state.get(), out.data(), 1024, nullptr, 0);
    benchmark::DoNotOptimize(out.data());
  }
  st.SetItemsProcessed(st.iterations() * 1024);
}
BENCHMARK(BM_OneVoicePerMode)->DenseRange(0, 7)->ArgName("mode");

void BM_ManyVoices(benchmark::State& st) {
  Engine e;
  start(e, 1, static_cast<int>(st.range(0)));
  std::vector<float> out(2 * 1024);
  for (auto _ : st) {
    synth_render(e.state.get(), out.data(), 1024, nullptr, 0);
    benchmark::DoNotOptimize(out.data());
  }
  st.SetItemsProcessed(st.iterations() * 1024);
}
BENCHMARK(BM_ManyVoices)->Arg(16)->Arg(64)->ArgName("voices");

// The oscillator alone, one 128-sample block per iteration.
void BM_OscillatorBlock(benchmark::State& st) {
  SynthRates rates{};
  synth_rates(44100, &rates);
  Oscillator o{};
  osc_reset(&o, kOscSeeds[0]);
  const float params[6] = {static_cast<float>(st.range(0)), 0, 64, 64, 40, 100};
  osc_setup(&o, params, 57.0f, &rates);
  // The output starts at 0.1, and both auxiliary inputs point at the same 256 values of 0.05.
  std::vector<float> buf(128, 0.1f), aux(256, 0.05f);
  for (auto _ : st) {
    osc_render(&o, buf.data(), 128, aux.data(), aux.data());
    benchmark::DoNotOptimize(buf.data());
  }
  st.SetItemsProcessed(st.iterations() * 128);
}
BENCHMARK(BM_OscillatorBlock)->DenseRange(0, 7)->ArgName("mode");

}  // namespace
