// The instrument plugin's cost on a dense real General MIDI file, next to
// the song tool's: the same file played by the instrument (the audio-thread
// core that run() drives, in 512-frame host blocks with the events at their
// frames) and by import-midi + the song player (the import counted too),
// both at 44.1 kHz; and the same minute through kolvane.lv2, kolvane.clap
// and kolvane.vst3 in the tests' hosts. Reported as CPU time per second of
// audio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

#include "clap_host.h"
#include "lv2_host.h"
#include "midi_at_frames.h"
#include "plugin/instrument.h"
#include "plugin/instrument_params.h"
#include "plugin/instrument_sound.h"
#include "vst3_host.h"

namespace {

constexpr int kRate = 44100;
constexpr uint64_t kFrames = uint64_t(kRate) * 60;  // the first minute
const char kFile[] = "/usr/share/games/openttd/baseset/openmsx/keep_on_rolling.mid";

std::vector<uint8_t> read_file() {
  std::ifstream in(kFile, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void report(benchmark::State& state) {
  state.counters["audio_s"] = double(kFrames) / kRate;
  state.counters["cpu_ms_per_audio_s"] = benchmark::Counter(
      double(kFrames) / kRate, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Plays the minute through the instrument in 512-frame blocks; with
// `automate`, every part's filter1_cutoff is set at the start of every
// block (a sweep, as a host's automation lanes would send it).
void play_minute(benchmark::State& state, bool automate) {
  // The events of the first minute, at the player's frames.
  midiframes::Played played;
  std::string error;
  if (!midiframes::import_and_play(read_file(), kRate, kFrames, &played, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  auto sound = std::make_unique<InstrumentSound>();
  auto in = std::make_unique<Instrument>();
  if (!instrument_sound_general_midi(sound.get(), &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  std::vector<float> left(512), right(512);
  for (auto _ : state) {
    instrument_init(in.get(), kRate, sound.get());
    size_t next = 0;
    for (uint64_t at = 0; at < kFrames; at += 512) {
      const uint64_t end = std::min<uint64_t>(at + 512, kFrames);
      if (automate)
        for (int part = 0; part < kParts; ++part)
          instrument_set_param(in.get(), part * kPartParams + 21, double(40 + (at / 512 + part) % 80));
      uint64_t done = at;
      for (; next < played.events.size() && played.events[next].frame < end; ++next) {
        const auto& e = played.events[next];
        if (e.frame > done) {
          instrument_render(in.get(), left.data(), right.data(), int(e.frame - done));
          done = e.frame;
        }
        instrument_midi(in.get(), e.bytes.data(), int(e.bytes.size()));
      }
      instrument_render(in.get(), left.data(), right.data(), int(end - done));
    }
    benchmark::DoNotOptimize(left.data());
  }
  report(state);
}

void BM_PluginOnRealFile(benchmark::State& state) { play_minute(state, false); }
BENCHMARK(BM_PluginOnRealFile)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PluginOnRealFileCutoffsAutomated(benchmark::State& state) { play_minute(state, true); }
BENCHMARK(BM_PluginOnRealFileCutoffsAutomated)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same minute through each plugin format in a host of the tests' own
// (LV2 through lilv, CLAP, VST3 through DPF's layer), in 512-frame blocks:
// what the format, its wrapper and the host add to the core's cost. Each
// iteration plays a fresh instance, made and destroyed outside the timing.

// The minute's events at the player's frames, made once.
const midiframes::Played* minute(benchmark::State& state) {
  static midiframes::Played played;
  static std::string error;
  static const bool ok = midiframes::import_and_play(read_file(), kRate, kFrames, &played, &error);
  if (!ok) state.SkipWithError(error.c_str());
  return ok ? &played : nullptr;
}

// The core row's cutoff sweep: every part's filter1_cutoff at the start of
// every block, as (frame, parameter index, value).
struct CutoffAt {
  uint64_t frame;
  int index;
  double value;
};
std::vector<CutoffAt> cutoff_sweep() {
  std::vector<CutoffAt> out;
  for (uint64_t at = 0; at < kFrames; at += 512)
    for (int part = 0; part < kParts; ++part)
      out.push_back({at, part * kPartParams + 21, double(40 + (at / 512 + part) % 80)});
  return out;
}

// Plays `events` on a fresh instance each iteration (Instance made by `make`).
template <class Make, class Events>
void play_fresh(benchmark::State& state, Make make, const Events& events) {
  for (auto _ : state) {
    state.PauseTiming();
    auto in = make();
    if (!in->ok()) {
      state.SkipWithError("the plugin refused to start");
      return;
    }
    in->left.reserve(kFrames);
    in->right.reserve(kFrames);
    state.ResumeTiming();
    in->play(events, kFrames, {512});
    benchmark::DoNotOptimize(in->left.data());
    state.PauseTiming();
    in.reset();
    state.ResumeTiming();
  }
  report(state);
}

void BM_PluginLv2OnRealFile(benchmark::State& state) {
  const midiframes::Played* m = minute(state);
  if (!m) return;
  std::unique_ptr<lv2test::Host> host;
  try {
    host = std::make_unique<lv2test::Host>();
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  play_fresh(state, [&] { return std::make_unique<lv2test::Instance>(host.get(), kRate); }, m->events);
}
BENCHMARK(BM_PluginLv2OnRealFile)->Unit(benchmark::kMillisecond)->Iterations(3);

void clap_minute(benchmark::State& state, bool automate) {
  const midiframes::Played* m = minute(state);
  if (!m) return;
  claptest::Host host(KOLVANE_CLAP_PATH);
  if (!host.ok()) {
    state.SkipWithError("kolvane.clap does not load");
    return;
  }
  std::vector<claptest::Event> events = claptest::midi_events(m->events);
  if (automate)
    for (const CutoffAt& c : cutoff_sweep()) events.push_back(claptest::param_event(c.frame, param_id(c.index), c.value));
  std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return a.frame < b.frame; });
  play_fresh(state, [&] { return std::make_unique<claptest::Instance>(&host, kRate, 512); }, events);
}
void BM_PluginClapOnRealFile(benchmark::State& state) { clap_minute(state, false); }
BENCHMARK(BM_PluginClapOnRealFile)->Unit(benchmark::kMillisecond)->Iterations(3);
void BM_PluginClapOnRealFileCutoffsAutomated(benchmark::State& state) { clap_minute(state, true); }
BENCHMARK(BM_PluginClapOnRealFileCutoffsAutomated)->Unit(benchmark::kMillisecond)->Iterations(3);

// VST3 has no program change: its rows play every channel on its first
// program (the minute's program changes, all at its first frame, are left
// out), so they are not the same music as the other rows.
void vst3_minute(benchmark::State& state, bool automate) {
  const midiframes::Played* m = minute(state);
  if (!m) return;
  vst3test::Module module(KOLVANE_VST3_PATH);
  if (!module.ok()) {
    state.SkipWithError("kolvane.vst3 does not load");
    return;
  }
  std::vector<vst3test::Event> events;
  {
    vst3test::Instance mapper(&module, kRate, 512);
    events = mapper.midi_events(m->events);
    if (automate) {
      // The instrument's parameters are the last ones listed (after DPF's
      // own), in its order: the last is the volume.
      const int32_t first = mapper.param_count() - kParamCount;
      v3_param_info last{};
      if (first < 0 || !mapper.param_info(first + kParamVolumeIndex, &last) ||
          mapper.param_by_title("Volume") != last.param_id) {
        state.SkipWithError("kolvane.vst3 does not list the instrument's parameters last");
        return;
      }
      for (const CutoffAt& c : cutoff_sweep()) {
        v3_param_info info{};
        mapper.param_info(first + c.index, &info);
        events.push_back(vst3test::param_change(c.frame, info.param_id, mapper.to_normalized(info.param_id, c.value)));
      }
    }
  }
  std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return a.frame < b.frame; });
  play_fresh(state, [&] { return std::make_unique<vst3test::Instance>(&module, kRate, 512); }, events);
}
void BM_PluginVst3OnRealFile(benchmark::State& state) { vst3_minute(state, false); }
BENCHMARK(BM_PluginVst3OnRealFile)->Unit(benchmark::kMillisecond)->Iterations(3);
void BM_PluginVst3OnRealFileCutoffsAutomated(benchmark::State& state) { vst3_minute(state, true); }
BENCHMARK(BM_PluginVst3OnRealFileCutoffsAutomated)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SongPlayerOnRealFile(benchmark::State& state) {
  midiframes::Played played;
  std::string error;
  const std::vector<uint8_t> file = read_file();
  for (auto _ : state)
    if (!midiframes::import_and_play(file, kRate, kFrames, &played, &error)) {
      state.SkipWithError(error.c_str());
      return;
    }
  report(state);
}
BENCHMARK(BM_SongPlayerOnRealFile)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
