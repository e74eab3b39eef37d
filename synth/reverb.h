// Reverb: per side four damped comb filters (input into combs 2 and 4
// inverted) and two all-passes, followed by a one-pole low cut. Fed from a
// mono send bus, added into the stereo master mix. Clears itself when any
// of its operations in a block underflowed, so its tail never lingers in
// the denormal range.
#pragma once

constexpr int kReverbLines = 12;
// Line lengths: left combs 1..4, left all-passes 1..2, then the right side.
constexpr int kReverbLengths[kReverbLines] = {1309, 1635, 1811, 1926, 220, 74,
                                              1327, 1631, 1833, 1901, 205, 77};
constexpr int kReverbMemory = 1309 + 1635 + 1811 + 1926 + 220 + 74 +
                              1327 + 1631 + 1833 + 1901 + 205 + 77;

struct Reverb {
  float gains[6];  // combs 1..4, all-passes 1..2
  float input_gain;
  float damping;
  float low_cut;
  int pos[kReverbLines];
  float comb_state[8];  // left combs 1..4, right combs 1..4
  float low_cut_state[2];
  float lines[kReverbMemory];  // the twelve lines back to back
};

// Everything to zero.
void reverb_clear(Reverb* r);

// Set-up from four consecutive global values: time, high cut (damping), low
// cut, volume. `rate_ratio` is 44100 / sample rate.
void reverb_setup(Reverb* r, const float* params, float rate_ratio);

// Runs `count` samples of the mono `send` bus and adds the stereo result to
// the interleaved `mix`.
void reverb_render(Reverb* r, const float* send, float* mix, int count);
