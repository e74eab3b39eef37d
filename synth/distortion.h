// Distortion stage: overdrive, hard clip, bit crusher, sample-rate reducer
// and resonant filtering through two filter units. Mono in voices, stereo
// (interleaved pairs) in channels.
#pragma once

#include <cstdint>

#include "synth/filter.h"

enum DistortionMode : int {
  kDistOff = 0,
  kDistOverdrive = 1,
  kDistClip = 2,
  kDistCrusher = 3,
  kDistDecimator = 4,
  kDistFilterFirst = 5,  // 5..11: filter modes 1..7
  kDistFilterLast = 11,  // 12..15 pass the signal unchanged
};

struct Distortion {
  int mode;  // low four bits of the mode value
  float input_gain;
  float output_gain;  // overdrive and clip
  float offset;       // overdrive and clip
  float crush_scale;
  int crush_step;
  int crush_mask;
  uint32_t hold_phase;
  uint32_t hold_rate;
  float held_left, held_right;
  Filter filter_a;  // mono, or the left side in stereo
  Filter filter_b;  // the right side in stereo
};

// Hold phase and held values to 0, both filters reset.
void distortion_reset(Distortion* d);

// Per-block set-up from four parameter values on the 0..128 byte scale:
// params[0] mode, params[1] input gain, params[2] parameter 1,
// params[3] parameter 2. `rate_ratio` is 44100 / sample rate.
void distortion_setup(Distortion* d, const float* params, float rate_ratio);

// In place on `count` mono samples.
void distortion_render_mono(Distortion* d, float* buf, int count);

// In place on `pairs` interleaved left/right pairs.
void distortion_render_stereo(Distortion* d, float* buf, int pairs);

// The overdrive curve: an arctangent approximation below 2 in magnitude that
// folds back above it.
float distortion_curve(float x);
