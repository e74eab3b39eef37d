// Cost of the speech voice per 128-frame block: filter bank alone, and one
// sequencer step plus the filter bank (a new target frame every block).
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "speech/speech.h"

namespace {

// Builds a voice at 44100 Hz with one phrase and steps its sequencer 20 times, so every timed
// block starts with the voice already 20 steps into the phrase.
std::unique_ptr<SpeechState> make_voice() {
    auto s = std::make_unique<SpeechState>();
    speech_set_rate(s.get(), 44100);
    speech_init(s.get());
    const char* phrase = "DHAX kwIH k br4AH UHn fAA ks";
    speech_set_phrases(s.get(), &phrase, 1);
    for (int b = 0; b < 20; ++b) speech_advance(s.get());
    return s;
}

// Writes a rising ramp into the even slots only, 128 of the 256. Frame i gets i * 0.0025 - 0.5, so
// one block runs from -0.5 to about -0.18 and never reaches the wrap at frame 400. The odd slots
// keep whatever the last call left there.
void fill_saw(std::vector<float>& buffer) {
    for (size_t i = 0; i < buffer.size() / 2; ++i)
        buffer[2 * i] = std::fmod(static_cast<float>(i) * 0.0025f, 1.0f) - 0.5f;
}

void BM_SpeechProcessBlock(benchmark::State& state) {
    auto s = make_voice();
    std::vector<float> buffer(256);
    for (auto _ : state) {
        fill_saw(buffer);
        speech_process(s.get(), buffer.data(), 128);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetItemsProcessed(state.iterations() * 128);
}
BENCHMARK(BM_SpeechProcessBlock);

void BM_SpeechAdvanceAndProcessBlock(benchmark::State& state) {
    auto s = make_voice();
    std::vector<float> buffer(256);
    for (auto _ : state) {
        speech_advance(s.get());
        fill_saw(buffer);
        speech_process(s.get(), buffer.data(), 128);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetItemsProcessed(state.iterations() * 128);
}
BENCHMARK(BM_SpeechAdvanceAndProcessBlock);

}  // namespace
