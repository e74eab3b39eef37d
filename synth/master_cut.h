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

// The same stages one pair at a time, the states in locals, for loops that
// run them together with other work. Both sides in one step: the sides are
// independent recurrences, so each one's latency hides the other's; with
// the DC blocker (kDc) its recurrence overlaps the cut's as well.
template <bool kDc>
struct MasterCutRun {
  float lc, hc, coef;
  bool open;  // high cut open: the low cut's output as it is
  float l0, l1, h0, h1;
  float xl = 0.0f, yl = 0.0f, xr = 0.0f, yr = 0.0f;

  MasterCutRun(const DcBlockerStereo* dc, float dc_coef, const MasterCut* m)
      : lc(m->low_coef),
        hc(m->high_coef),
        coef(dc_coef),
        open(m->high_coef == 1.0f),
        l0(m->low_state[0]),
        l1(m->low_state[1]),
        h0(m->high_state[0]),
        h1(m->high_state[1]) {
    if (kDc) {
      xl = dc->x_prev_left;
      yl = dc->y_prev_left;
      xr = dc->x_prev_right;
      yr = dc->y_prev_right;
    }
  }

  // In place on the pair at x.
  void step(float* x) {
    float in0 = x[0], in1 = x[1];
    if (kDc) {
      in0 = dc_blocker_step(in0, xl, yl, coef);
      in1 = dc_blocker_step(in1, xr, yr, coef);
    }
    const float d0 = in0 - l0;
    const float d1 = in1 - l1;
    l0 = l0 + lc * d0;
    l1 = l1 + lc * d1;
    if (open) {
      x[0] = d0;
      x[1] = d1;
    } else {
      h0 = h0 + hc * (d0 - h0);
      h1 = h1 + hc * (d1 - h1);
      x[0] = h0;
      x[1] = h1;
    }
  }

  void save(DcBlockerStereo* dc, MasterCut* m) const {
    m->low_state[0] = l0;
    m->low_state[1] = l1;
    m->high_state[0] = h0;
    m->high_state[1] = h1;
    if (kDc) *dc = DcBlockerStereo{xl, yl, xr, yr};
  }
};
