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
  const bool bypass_high = hc == 1.0f;
  for (int side = 0; side < 2; ++side) {
    float l = m->low_state[side];
    float h = m->high_state[side];
    for (int i = 0; i < pairs; ++i) {
      float* x = &buf[2 * i + side];
      const float d = *x - l;
      l = l + lc * d;
      if (bypass_high) {
        *x = d;
      } else {
        h = h + hc * (d - h);
        *x = h;
      }
    }
    m->low_state[side] = l;
    m->high_state[side] = h;
  }
}
