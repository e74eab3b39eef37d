// Block-rate low-frequency oscillator: saw, triangle, square, sine,
// sample-and-hold; key sync, one-shot and polarity.
#pragma once

#include <cstdint>

enum LfoMode : int {
  kLfoSaw = 0,
  kLfoTriangle = 1,
  kLfoSquare = 2,
  kLfoSine = 3,
  kLfoSampleHold = 4,
};

struct Lfo {
  float output;  // waveform * scale + offset
  int mode;
  int key_sync;
  int one_shot;
  uint32_t rate;   // phase step per block
  uint32_t phase;
  uint32_t start_phase;
  float scale;     // A, or -A for negative polarity
  float offset;    // -A/2 for bipolar polarity
  uint32_t random;
  uint32_t last_phase;
  // The rate parameter the rate was last computed from: the same value
  // gives the same rate.
  int rate_known;
  float rate_param;
};

// Set-up from seven parameter values (mode, key sync, one-shot, rate, start
// phase, polarity, amplify) on the 0..128 byte scale.
void lfo_setup(Lfo* l, const float* params);
void lfo_advance(Lfo* l);
// At note-on: restart at the start phase when key-synced.
void lfo_trigger(Lfo* l);
// Phase and last phase 0, random state `seed`.
void lfo_reset(Lfo* l, uint32_t seed);
