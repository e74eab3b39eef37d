// Master low cut and high cut: a one-pole high-pass (first difference at
// the top setting) followed by a one-pole low-pass that the top setting
// bypasses. In place on the interleaved master mix.
#pragma once

#include "synth/dc_blocker.h"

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

// The stereo DC blocker (coefficient `coef`) and then the cut, on each
// pair in turn: the same samples as dc_blocker_render_stereo followed by
// master_cut_render, in one pass.
void master_dc_cut_render(DcBlockerStereo* dc, float coef, MasterCut* m, float* buf, int pairs);
