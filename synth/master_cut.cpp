/*
 * Setup squares (value + 1) / 128 for each cut, and both render calls run MasterCutRun over every
 * pair, its constructor loading the states into locals and save storing them back after the loop.
 */
#include "synth/master_cut.h"

void master_cut_clear(MasterCut* m) {
  m->low_state[0] = m->low_state[1] = 0.0f;
  m->high_state[0] = m->high_state[1] = 0.0f;
}

void master_cut_setup(MasterCut* m, const float* params) {
  // Value 127 gives exactly 1, which bypasses the high cut; value 0 gives 1/16384.
  const float lc = (params[0] + 1.0f) / 128.0f;
  const float hc = (params[1] + 1.0f) / 128.0f;
  m->low_coef = lc * lc;
  m->high_coef = hc * hc;
}

namespace {

template <bool kDc>
void cut_pairs(MasterCut* m, DcBlockerStereo* dc, float coef, float* buf, int pairs) {
  MasterCutRun<kDc> run(dc, coef, m);
  for (int i = 0; i < pairs; ++i) run.step(buf + 2 * i);
  run.save(dc, m);
}

}  // namespace

void master_cut_render(MasterCut* m, float* buf, int pairs) {
  cut_pairs<false>(m, nullptr, 0.0f, buf, pairs);
}

void master_dc_cut_render(DcBlockerStereo* dc, float coef, MasterCut* m, float* buf, int pairs) {
  cut_pairs<true>(m, dc, coef, buf, pairs);
}
