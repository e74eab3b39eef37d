// Per-block set-up and the crossing samples of the interval waves (saw,
// pulse) of voices side by side, shared by the 128-bit and the 256-bit
// oscillator lanes. Plain code: no vector instructions of either width.
#pragma once

#include <cstdint>

#include "synth/lanes.h"
#include "synth/osc_kernel.h"

// Lane l holds oscillator o[l] where bit l of `bits` is set, zeros
// elsewhere; `crossing` has the lanes that can cross (d > 0).
struct IntervalLanes {
  IntervalWave w[kLanes] = {};
  alignas(32) uint32_t brk[kLanes] = {};
  alignas(32) float c[kLanes] = {}, d[kLanes] = {}, A[kLanes] = {}, B[kLanes] = {};
  alignas(32) float neg_g[kLanes] = {};
  int crossing = 0;
};

inline void interval_lanes_setup(IntervalLanes* s, Oscillator* const* o, int bits, int lanes) {
  for (int l = 0; l < lanes; ++l) {
    if (!(bits >> l & 1)) continue;
    s->w[l] = interval_wave(o[l]);
    s->brk[l] = o[l]->break_point;
    s->c[l] = s->w[l].c;
    s->d[l] = s->w[l].d;
    s->A[l] = s->w[l].A;
    s->B[l] = s->w[l].B;
    s->neg_g[l] = -s->w[l].g;
    if (s->w[l].d != 0.0f) s->crossing |= 1 << l;
  }
}

// The scalar value in the lanes of `m` (not 0) whose interval crosses the
// break point or the cycle boundary: ph holds the lanes' phases.
template <bool kSaw>
inline void interval_lanes_cross(const IntervalLanes& s, const uint32_t* inc, const uint32_t* ph,
                                 int m, float* v) {
  do {
    const int l = __builtin_ctz(static_cast<unsigned>(m));
    m &= m - 1;
    const int k = interval_case(ph[l], inc[l], s.brk[l]);
    const float p = synth_unit(ph[l]);
    v[l] = kSaw ? saw_value(k, p, s.w[l]) : pulse_value(k, p, s.w[l]);
  } while (m);
}
