// Voice oscillator: interval-averaged saw/triangle and pulse, integer-folded
// sine, filtered noise, phase modulation and the two aux-bus inputs.
#pragma once

#include <cstdint>

struct SynthRates;

enum OscMode : int {
  kOscOff = 0,
  kOscSaw = 1,
  kOscPulse = 2,
  kOscSine = 3,
  kOscNoise = 4,
  kOscPhaseMod = 5,
  kOscAuxA = 6,
  kOscAuxB = 7,
};

struct Oscillator {
  int mode;              // 0..7
  int ring;              // bit 0: multiply into the buffer
  uint32_t phase;        // a full cycle is 2^32
  uint32_t increment;    // phase step per sample
  uint32_t break_point;  // colour as a fraction of the cycle
  float noise_freq;
  float noise_damp;
  uint32_t random;       // noise generator state
  float volume;          // g
  float noise_low;
  float noise_band;
  float note;            // voice note + voice transpose, semitones
  float transpose;       // oscillator transpose + detune, semitones
  // Last pitch computed: its exponent and results, reused while the
  // parameters stay the same from block to block (the same inputs give the
  // same results).
  int pitch_known;
  float pitch_exponent;
  float pitch_transpose;
  float pitch_base;   // the rates it was computed with
  float pitch_ratio;
  uint32_t pitch_increment;
  float pitch_noise_freq;
};

// Seeds of the three oscillators of a voice.
extern const uint32_t kOscSeeds[3];

void osc_reset(Oscillator* o, uint32_t seed);

// Set-up from the six parameter values (mode, ring, transpose, detune,
// colour, volume, all on the 0..128 byte scale) and the voice's note plus
// voice transpose; ends with the pitch.
void osc_setup(Oscillator* o, const float* params, float note, const SynthRates* rates);

// Increment and noise frequency from note and transpose.
void osc_pitch(Oscillator* o, const SynthRates* rates);

// Runs the oscillator over `buf` (n mono samples). `aux_a` and `aux_b` are
// the interleaved stereo aux buses (at least n pairs each).
void osc_render(Oscillator* o, float* buf, int n, const float* aux_a, const float* aux_b);
