// Builds small patch banks for the engine tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "synth/synth.h"

struct TestPatch {
  uint8_t bytes[kPatchHeaderBytes];
  std::vector<ModRoute> routes;
};

// A quiet, plain instrument: sine oscillator 1 at full volume, filters,
// distortion and channel effects off, envelope 1 with instant attack, full
// sustain and a slow release, polyphony 16.
inline TestPatch plain_patch() {
  TestPatch p{};
  uint8_t* b = p.bytes;
  b[0] = 64;                       // pan
  b[1] = 64;                       // voice transpose
  for (int k = 0; k < 3; ++k) {    // oscillators: transpose, detune neutral
    b[4 + 6 * k] = 64;
    b[5 + 6 * k] = 64;
  }
  b[2] = 3;                        // oscillator 1 sine
  b[7] = 127;                      // oscillator 1 volume
  b[27] = 64;                      // filter balance
  b[29] = 32;                      // distortion input gain 1
  b[32] = 0;                       // env 1 attack: one block
  b[33] = 64;                      // env 1 decay
  b[34] = 127;                     // env 1 sustain level
  b[35] = 64;                      // env 1 sustain time: hold
  b[36] = 100;                     // env 1 release
  b[37] = 127;                     // env 1 amplify
  b[59] = 100;                     // channel volume
  b[59 + 13] = 64;                 // modulated delay off
  b[59 + 14] = 64;
  b[59 + 19] = 64;
  b[59 + 28] = 64;                 // compressor output gain 1
  b[88] = 16;                      // polyphony
  return p;
}

inline std::vector<uint8_t> make_bank(const std::vector<TestPatch>& patches) {
  std::vector<uint8_t> bank(4 * patches.size());
  for (size_t i = 0; i < patches.size(); ++i) {
    const uint32_t off = static_cast<uint32_t>(bank.size());
    for (int k = 0; k < 4; ++k) bank[4 * i + k] = static_cast<uint8_t>(off >> (8 * k));
    TestPatch p = patches[i];
    p.bytes[89] = static_cast<uint8_t>(p.routes.size());
    bank.insert(bank.end(), p.bytes, p.bytes + kPatchHeaderBytes);
    for (const ModRoute& r : p.routes) {
      bank.push_back(r.source);
      bank.push_back(r.amount);
      bank.push_back(r.destination);
    }
  }
  return bank;
}

// The game song's global block: reverb, echo, high cut; master compressor off.
inline constexpr uint8_t kTestGlobals[23] = {42, 112, 32, 63, 100, 80, 62, 66, 0, 0, 64, 0,
                                             121, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// An engine instance on its own bank, with the global block set.
struct TestSynth {
  std::vector<uint8_t> bank;
  PatchMap map{};
  std::unique_ptr<SynthState> state{new SynthState};

  explicit TestSynth(const std::vector<TestPatch>& patches, int rate = 44100)
      : bank(make_bank(patches)) {
    map = PatchMap{bank.data(), static_cast<uint32_t>(bank.size())};
    synth_init(state.get(), &map, rate);
    synth_set_globals(state.get(), kTestGlobals);
  }
  SynthState* operator->() { return state.get(); }
  SynthState* get() { return state.get(); }

  void events(std::vector<uint8_t> bytes) {
    bytes.push_back(kSynthEventEnd);
    synth_process_events(state.get(), bytes.data());
  }
  static double energy(const std::vector<float>& samples) {
    double e = 0;
    for (float v : samples) e += double(v) * v;
    return e;
  }
  std::vector<float> render(int n) {
    std::vector<float> out(2 * n);
    synth_render(state.get(), out.data(), n, nullptr, 0);
    return out;
  }
  int voices_on(int ch) const {
    int k = 0;
    for (int v = 0; v < kSynthVoices; ++v) k += state->voice_channel[v] == ch;
    return k;
  }
};
