// Master low cut and high cut: a one-pole high-pass (first difference at
// the top setting) followed by a one-pole low-pass that the top setting
// bypasses. In place on the interleaved master mix.
#pragma once

struct MasterCut {
  float low_coef;
  float high_coef;  // exactly 1: high cut bypassed
  float low_state[2];   // left, right
  float high_state[2];  // left, right
};

void master_cut_clear(MasterCut* m);

// Set-up from two consecutive global values: low cut, high cut.
void master_cut_setup(MasterCut* m, const float* params);

void master_cut_render(MasterCut* m, float* buf, int pairs);
