// The instrument plugin's cost on a dense real General MIDI file, next to
// the song tool's: the same file played by the instrument (the audio-thread
// core that run() drives, in 512-frame host blocks with the events at their
// frames) and by import-midi + the song player (the import counted too),
// both at 44.1 kHz. Reported as CPU time per second of audio.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <memory>

#include "midi_at_frames.h"
#include "plugin/instrument.h"
#include "plugin/instrument_sound.h"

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
