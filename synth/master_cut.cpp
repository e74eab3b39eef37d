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

namespace {

// Both sides in one loop: the sides are independent recurrences, so each
// one's latency hides the other's. With a DC blocker, it runs on each pair
// just before the cut: the two stages' recurrences overlap as well.
template <bool kDc>
void cut_pairs(MasterCut* m, DcBlockerStereo* dc, float coef, float* buf, int pairs) {
  const float lc = m->low_coef;
  const float hc = m->high_coef;
  const bool open = hc == 1.0f;  // high cut open: the low cut's output as it is
  float l0 = m->low_state[0], l1 = m->low_state[1];
  float h0 = m->high_state[0], h1 = m->high_state[1];
  float xl = 0.0f, yl = 0.0f, xr = 0.0f, yr = 0.0f;
  if (kDc) {
    xl = dc->x_prev_left;
    yl = dc->y_prev_left;
    xr = dc->x_prev_right;
    yr = dc->y_prev_right;
  }
  for (int i = 0; i < pairs; ++i) {
    float* x = &buf[2 * i];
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
  m->low_state[0] = l0;
  m->low_state[1] = l1;
  m->high_state[0] = h0;
  m->high_state[1] = h1;
  if (kDc) *dc = DcBlockerStereo{xl, yl, xr, yr};
}

}  // namespace

void master_cut_render(MasterCut* m, float* buf, int pairs) {
  cut_pairs<false>(m, nullptr, 0.0f, buf, pairs);
}

void master_dc_cut_render(DcBlockerStereo* dc, float coef, MasterCut* m, float* buf, int pairs) {
  cut_pairs<true>(m, dc, coef, buf, pairs);
}
