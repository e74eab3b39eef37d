#include "synth/master_cut.h"

void master_cut_clear(MasterCut* m) {
  m->low_state[0] = m->low_state[1] = 0.0f;
  m->high_state[0] = m->high_state[1] = 0.0f;
}

void master_cut_setup(MasterCut* m, const float* params) {
  const float lc = (params[0] + 1.0f) / 128.0f;
  const float hc = (params[1] + 1.0f) / 128.0f;
  m->low_coef = lc * lc;
  m->high_coef = hc * hc;
}

void master_cut_render(MasterCut* m, float* buf, int pairs) {
  const float lc = m->low_coef;
  const float hc = m->high_coef;
  // The two sides are independent recurrences: one loop carries both, so
  // that each one's latency hides the other's.
  float l0 = m->low_state[0], l1 = m->low_state[1];
  float h0 = m->high_state[0], h1 = m->high_state[1];
  if (hc == 1.0f) {  // high cut open: the low cut's output as it is
    for (int i = 0; i < pairs; ++i) {
      float* x = &buf[2 * i];
      const float d0 = x[0] - l0;
      const float d1 = x[1] - l1;
      l0 = l0 + lc * d0;
      l1 = l1 + lc * d1;
      x[0] = d0;
      x[1] = d1;
    }
  } else {
    for (int i = 0; i < pairs; ++i) {
      float* x = &buf[2 * i];
      const float d0 = x[0] - l0;
      const float d1 = x[1] - l1;
      l0 = l0 + lc * d0;
      l1 = l1 + lc * d1;
      h0 = h0 + hc * (d0 - h0);
      h1 = h1 + hc * (d1 - h1);
      x[0] = h0;
      x[1] = h1;
    }
  }
  m->low_state[0] = l0;
  m->low_state[1] = l1;
  m->high_state[0] = h0;
  m->high_state[1] = h1;
}
