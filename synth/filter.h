// Resonant filter: two-times oversampled state-variable filter with five
// outputs and a two-times oversampled four-pole ladder low-pass with a
// high-pass derived from it. Serves the voices and the distortion stage.
#pragma once

enum FilterMode : int {
  kFilterBypass = 0,
  kFilterLowPass = 1,
  kFilterBandPass = 2,
  kFilterHighPass = 3,
  kFilterNotch = 4,
  kFilterPeak = 5,
  kFilterLadderLowPass = 6,
  kFilterLadderHighPass = 7,
};

struct Filter {
  int mode;  // the render uses the low three bits
  float f;   // state-variable frequency coefficient
  float q;   // state-variable damping
  float m;   // ladder: 1 - 2k
  float k;   // ladder coefficient
  float R;   // ladder resonance feedback
  float low, band;         // state-variable state
  float x1;                // ladder: previous raw input
  float y1, y2, y3, y4;    // ladder stage outputs
  int step;  // distance between consecutive samples: 1 mono, 2 one side of a stereo pair
  // The cutoff parameter of the last set-up and its curve value: the same
  // cutoff gives the same value.
  int cutoff_known;
  float cutoff_param;
  float cutoff_curve;
};

// Clears the state and sets the step to 1 (mono). Coefficients stay.
void filter_reset(Filter* flt);

// Per-block set-up from three parameter values on the 0..128 byte scale:
// params[0] mode, params[1] cutoff, params[2] resonance. `rate_ratio` is
// 44100 / sample rate.
void filter_setup(Filter* flt, const float* params, float rate_ratio);

// Filters `count` samples spaced `step` apart from `in` to `out`; in and
// out may be the same buffer.
void filter_render(Filter* flt, const float* in, float* out, int count);
