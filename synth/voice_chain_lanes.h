// The chains of voice groups after their oscillators (filter 0, filter 1 in
// parallel or in series, DC blocker), written once for any lane type V that
// holds the kLanes voices of a group: Lanes (two 128-bit registers, or plain
// floats) and Lane8 (one 256-bit register where the build can use AVX2).
// Every lane runs exactly the scalar chain's operations in the same order.
// Only voice_lanes.cpp uses this header.
#pragma once

#include "synth/dc_blocker.h"
#include "synth/filter.h"
#include "synth/filter_kernel.h"
#include "synth/lanes.h"
#include "synth/synth.h"

// The per-sample steps always go inline into the sample loops: called, they
// would pass their registers through memory, and the 256-bit loop would
// call code built for 128-bit registers.
#if defined(__GNUC__) || defined(__clang__)
#define KV_STEP inline __attribute__((always_inline))
#else
#define KV_STEP inline
#endif

// Loading, storing and choosing for a lane type.
template <typename V>
struct LaneOps;

template <>
struct LaneOps<Lanes> {
  static KV_STEP Lanes load(const float* p) { return lanes_load(p); }
  static KV_STEP void store(float* p, Lanes a) { lanes_store(p, a); }
  static KV_STEP Lanes mask(int bits) { return lanes_mask(bits); }
  static KV_STEP Lanes select(Lanes m, Lanes a, Lanes b) { return lanes_select(m, a, b); }
};

// (Not under Emscripten: WebAssembly has no 256-bit registers.)
#if KV_LANES_SSE2 && (defined(__GNUC__) || defined(__clang__)) && !defined(__EMSCRIPTEN__)
#define KV_CHAIN_LANE8 1

// kLanes floats in one generic vector: compiled inside a function built for
// AVX2 each operation is one 256-bit instruction. Only the functions that
// carry the AVX2 target use it (everything here goes inline into them).
typedef float KvFloat8 __attribute__((vector_size(32)));
typedef int KvInt8 __attribute__((vector_size(32)));
typedef float KvFloat8Unaligned __attribute__((vector_size(32), aligned(4), may_alias));

struct Lane8 {
  KvFloat8 v;
  Lane8() = default;
  // Copies as one vector (an aggregate copy of it goes through pieces).
  KV_STEP Lane8(const Lane8& o) : v(o.v) {}
  KV_STEP Lane8& operator=(const Lane8& o) {
    v = o.v;
    return *this;
  }
  KV_STEP Lane8(float x) : v(KvFloat8{x, x, x, x, x, x, x, x}) {}
  KV_STEP explicit Lane8(KvFloat8 x) : v(x) {}
};

KV_STEP Lane8 operator+(Lane8 a, Lane8 b) { return Lane8(a.v + b.v); }
KV_STEP Lane8 operator-(Lane8 a, Lane8 b) { return Lane8(a.v - b.v); }
KV_STEP Lane8 operator*(Lane8 a, Lane8 b) { return Lane8(a.v * b.v); }

template <>
struct LaneOps<Lane8> {
  static KV_STEP Lane8 load(const float* p) { return Lane8(*reinterpret_cast<const KvFloat8Unaligned*>(p)); }
  static KV_STEP void store(float* p, Lane8 a) { *reinterpret_cast<KvFloat8Unaligned*>(p) = a.v; }
  static KV_STEP Lane8 mask(int bits) {
    KvInt8 m;
    for (int l = 0; l < kLanes; ++l) m[l] = bits >> l & 1 ? -1 : 0;
    return Lane8(reinterpret_cast<KvFloat8>(m));
  }
  // Chosen by the sign bit, which the AVX2 code does in one blend
  // instruction: the same bitwise choice for masks of all ones or all zeros.
  static KV_STEP Lane8 select(Lane8 m, Lane8 a, Lane8 b) {
    return Lane8(reinterpret_cast<KvInt8>(m.v) < 0 ? a.v : b.v);
  }
};
#else
#define KV_CHAIN_LANE8 0
#endif

// The filters of one slot (0 or 1) across a group, loaded for a block:
// state-variable lanes and ladder lanes run side by side in the same
// registers and each lane takes the output of its own kind. The lanes of
// neither kind (bypass, or past the group) pass their input through. Lanes
// of the other kind run with zero coefficients from zero state, so their
// values stay small and finite; they are discarded.
template <typename V>
struct FilterLanes {
  using O = LaneOps<V>;
  V f, q, low, band;
  V is_low, is_band, is_high, is_notch, svf_mine;
  V k, m, r, x1, y1, y2, y3, y4;
  V ladder_high, ladder_mine;
  int svf, ladder;       // lane bits of each kind
  bool svf_low_only;     // every state-variable lane is a low-pass
  bool svf_every;        // every voice of the group is a state-variable lane
  bool ladder_low_only;  // every ladder lane is a low-pass
  bool ladder_every;     // every voice of the group is a ladder lane

  // `lanes`: the lanes whose filter runs; `used`: the group's voices.
  void load(Filter* const* flt, int lanes, int used) {
    alignas(16) float v[12][kLanes] = {};
    int kind_bits[8] = {};
    for (int l = 0; l < kLanes; ++l) {
      if (!(lanes >> l & 1)) continue;
      const Filter& d = *flt[l];
      const int kind = d.mode & 7;
      kind_bits[kind] |= 1 << l;
      if (kind >= kFilterLadderLowPass) {
        v[4][l] = d.k;
        v[5][l] = d.m;
        v[6][l] = d.R;
        v[7][l] = d.x1;
        v[8][l] = d.y1;
        v[9][l] = d.y2;
        v[10][l] = d.y3;
        v[11][l] = d.y4;
      } else if (kind != kFilterBypass) {
        v[0][l] = d.f;
        v[1][l] = d.q;
        v[2][l] = d.low;
        v[3][l] = d.band;
      }
    }
    V* const dst[12] = {&f, &q, &low, &band, &k, &m, &r, &x1, &y1, &y2, &y3, &y4};
    for (int i = 0; i < 12; ++i) *dst[i] = O::load(v[i]);
    const int lo = kind_bits[kFilterLowPass];
    svf = lo | kind_bits[kFilterBandPass] | kind_bits[kFilterHighPass] | kind_bits[kFilterNotch] |
          kind_bits[kFilterPeak];
    ladder = kind_bits[kFilterLadderLowPass] | kind_bits[kFilterLadderHighPass];
    is_low = O::mask(lo);
    is_band = O::mask(kind_bits[kFilterBandPass]);
    is_high = O::mask(kind_bits[kFilterHighPass]);
    is_notch = O::mask(kind_bits[kFilterNotch]);
    svf_mine = O::mask(svf);
    ladder_high = O::mask(kind_bits[kFilterLadderHighPass]);
    ladder_mine = O::mask(ladder);
    svf_low_only = lo == svf;
    svf_every = svf == used;
    ladder_low_only = kind_bits[kFilterLadderHighPass] == 0;
    ladder_every = ladder == used;
  }

  // One sample: each lane's filter output, or `x` where no filter runs.
  KV_STEP V tick(V x) {
    V y = x;
    if (svf) {
      V high = x;
      run_svf(x, high);
      const V s = svf_low_only ? low : svf_kinds(high);
      y = svf_every ? s : O::select(svf_mine, s, y);
    }
    if (ladder) {
      run_ladder(x);
      const V s = ladder_low_only ? y4 : O::select(ladder_high, x - y4, y4);
      y = ladder_every ? s : O::select(ladder_mine, s, y);
    }
    return y;
  }

  // The output of each state-variable lane's kind.
  KV_STEP V svf_kinds(V high) const {
    V s = high + band + low;  // peak
    s = O::select(is_notch, high + low, s);
    s = O::select(is_high, high, s);
    s = O::select(is_band, band, s);
    return O::select(is_low, low, s);
  }

  // tick() for filters with state-variable lanes, of mixed kinds when
  // `Kinds`, else all low-passes, and with ladder low-pass lanes when
  // `Ladder`, else none.
  template <bool Kinds, bool Ladder>
  KV_STEP V tick_plan(V x) {
    V high = x;
    run_svf(x, high);
    const V y = O::select(svf_mine, Kinds ? svf_kinds(high) : low, x);
    if (!Ladder) return y;
    run_ladder(x);
    return O::select(ladder_mine, y4, y);
  }

  KV_STEP void run_svf(V x, V& high) { svf_tick(x, f, q, low, band, high); }
  KV_STEP void run_ladder(V x) { ladder_tick(x, k, m, r, x1, y1, y2, y3, y4); }

  void store(Filter* const* flt) const {
    alignas(16) float v[7][kLanes];
    const V* const src[7] = {&low, &band, &x1, &y1, &y2, &y3, &y4};
    for (int i = 0; i < 7; ++i) O::store(v[i], *src[i]);
    for (int l = 0; l < kLanes; ++l) {
      Filter& d = *flt[l];
      if (svf >> l & 1) {
        d.low = v[0][l];
        d.band = v[1][l];
      } else if (ladder >> l & 1) {
        d.x1 = v[2][l];
        d.y1 = v[3][l];
        d.y2 = v[4][l];
        d.y3 = v[5][l];
        d.y4 = v[6][l];
      }
    }
  }
};

// In two 128-bit halves, a half without lanes of the kind is skipped: it
// keeps its input and state (zeros).
template <>
KV_STEP void FilterLanes<Lanes>::run_svf(Lanes x, Lanes& high) {
  if (svf & 15) svf_tick(x.lo, f.lo, q.lo, low.lo, band.lo, high.lo);
  if (svf >> 4) svf_tick(x.hi, f.hi, q.hi, low.hi, band.hi, high.hi);
}
template <>
KV_STEP void FilterLanes<Lanes>::run_ladder(Lanes x) {
  if (ladder & 15) ladder_tick(x.lo, k.lo, m.lo, r.lo, x1.lo, y1.lo, y2.lo, y3.lo, y4.lo);
  if (ladder >> 4) ladder_tick(x.hi, k.hi, m.hi, r.hi, x1.hi, y1.hi, y2.hi, y3.hi, y4.hi);
}

// The stage sets of the groups whose filters are state-variable ones
// (filter 1, where it runs, low-passes in series): such groups run in a
// loop built for their set, with no per-sample tests of kinds, routing or
// stages. kPlanKinds: filter 0 has kinds other than low-pass;
// kPlanLadder: filter 0 has ladder low-pass lanes too.
enum { kPlanDc = 1, kPlanSecond = 2, kPlanKinds = 4, kPlanLadder = 8, kPlans = 16 };

// One group of up to kLanes voices: its interleaved buffer (sample i of
// lane l at [kLanes * i + l]) and its chain's state for the block.
template <typename V>
struct GroupChain {
  using O = LaneOps<V>;
  FilterLanes<V> f0, f1;
  V g1, g2, parallel_mask;
  V dc_x, dc_y;
  V x_last;
  float* buf;
  int count;      // voices in the group
  int parallel;   // lane bits of parallel routing
  int distorted;  // lane bits with a distortion stage
  bool second;    // filter 1 runs or mixes in some lane
  bool dc;        // the DC blocker runs in the filter loop (no distortion)
  int plan;       // kPlan* bits of its stage set, or -1 for none of them
  Voice* voice[kLanes];
  float* out[kLanes];

  void load(SynthState* s, const int* voices, int n_voices, float* buffer) {
    buf = buffer;
    count = n_voices;
    Filter* flt[2][kLanes];
    int serial = 0;
    parallel = 0;
    distorted = 0;
    alignas(16) float gain[4][kLanes] = {};
    for (int l = 0; l < kLanes; ++l) {
      Voice& v = s->voices[voices[l < count ? l : 0]];
      voice[l] = &v;
      flt[0][l] = &v.filter[0];
      flt[1][l] = &v.filter[1];
      if (l >= count) continue;
      out[l] = s->voice_out[voices[l]];
      if (v.routing == 2) parallel |= 1 << l;
      else if (v.routing != 0) serial |= 1 << l;
      if (v.dist.mode != kDistOff) distorted |= 1 << l;
      gain[0][l] = v.filter1_gain;
      gain[1][l] = v.filter2_gain;
      gain[2][l] = v.dc.x_prev;
      gain[3][l] = v.dc.y_prev;
    }
    const int used = (1 << count) - 1;
    f0.load(flt[0], used, used);
    f1.load(flt[1], parallel | serial, used);
    second = parallel || f1.svf || f1.ladder;
    g1 = O::load(gain[0]);
    g2 = O::load(gain[1]);
    dc_x = O::load(gain[2]);
    dc_y = O::load(gain[3]);
    parallel_mask = O::mask(parallel);
    dc = !distorted;
    plan = -1;
    const bool first_fits = f0.svf && f0.ladder_low_only;
    const bool second_fits = !second || (!parallel && f1.svf && !f1.ladder && f1.svf_low_only);
    if (first_fits && second_fits)
      plan = (dc ? kPlanDc : 0) | (second ? kPlanSecond : 0) | (f0.svf_low_only ? 0 : kPlanKinds) |
             (f0.ladder ? kPlanLadder : 0);
  }

  void store() const {
    Filter* flt[2][kLanes];
    for (int l = 0; l < kLanes; ++l) {
      flt[0][l] = &voice[l]->filter[0];
      flt[1][l] = &voice[l]->filter[1];
    }
    f0.store(flt[0]);
    f1.store(flt[1]);
    alignas(16) float xp[kLanes], yp[kLanes];
    O::store(xp, dc_x);
    O::store(yp, dc_y);
    for (int l = 0; l < count; ++l) {
      voice[l]->dc.x_prev = xp[l];
      voice[l]->dc.y_prev = yp[l];
    }
  }

  // The stages of a group run skewed, each on its own sample: filter 0 on
  // sample i, filter 1 on sample i - 1 and the DC blocker on sample i - 2,
  // so that within one step of the loop the three recurrences do not wait
  // on each other. Each stage reads what the stage before it stored in the
  // buffer one step earlier; `x_last` keeps the input of filter 0 for the
  // parallel lanes' filter 1.
  KV_STEP void filter0(int i) {
    float* p = buf + kLanes * i;
    const V x = O::load(p);
    x_last = x;
    O::store(p, f0.tick(x));
  }
  KV_STEP void filter1(int i) {
    float* p = buf + kLanes * i;
    const V a = O::load(p);
    const V in = parallel ? O::select(parallel_mask, x_last, a) : a;
    const V b = f1.tick(in);
    O::store(p, parallel ? O::select(parallel_mask, a * g1 + b * g2, b) : b);
  }
  KV_STEP void dc_step(int i, V coef) {
    float* p = buf + kLanes * i;
    O::store(p, dc_blocker_step(O::load(p), dc_x, dc_y, coef));
  }
};

// One step of the filter loop for groups of no common plan: filter 0 on
// sample i, filter 1 on sample i - 1, the DC blocker (where `dc`) on
// sample i - 2.
template <typename V>
KV_STEP void chain_any_step(GroupChain<V>* const* groups, int count, int i, int n, V coef) {
  for (int k = 0; k < count; ++k) {
    GroupChain<V>& g = *groups[k];
    if (g.dc && i >= 2) g.dc_step(i - 2, coef);
    if (g.second && i >= 1 && i <= n) g.filter1(i - 1);
    if (i < n) g.filter0(i);
  }
}

// The same step for groups of one plan. `Edge` keeps the tests for the
// first and last two steps, where some stages have no sample.
template <typename V, int Plan, bool Edge>
KV_STEP void chain_plan_step(GroupChain<V>* const* groups, int count, int i, int n, V coef) {
  using O = LaneOps<V>;
  for (int k = 0; k < count; ++k) {
    GroupChain<V>& g = *groups[k];
    if ((Plan & kPlanDc) && (!Edge || i >= 2)) g.dc_step(i - 2, coef);
    if ((Plan & kPlanSecond) && (!Edge || (i >= 1 && i <= n))) {
      float* p = g.buf + kLanes * (i - 1);
      O::store(p, g.f1.template tick_plan<false, false>(O::load(p)));
    }
    if (!Edge || i < n) {
      float* p = g.buf + kLanes * i;
      O::store(p, g.f0.template tick_plan<(Plan & kPlanKinds) != 0, (Plan & kPlanLadder) != 0>(O::load(p)));
    }
  }
}

// The groups sorted by plan, each plan's groups in a row, and the plans
// that have groups.
template <typename V>
struct PlanSet {
  GroupChain<V>* group[kPlans + 1][kSynthVoices / kLanes];
  int count[kPlans + 1];
  int present[kPlans + 1];
  int present_count;
};

// One step of the loop: a jump to each present plan's code costs less
// than a test of every plan.
template <typename V, bool Edge>
KV_STEP void chain_plans_step(const PlanSet<V>& set, int i, int n, V coef) {
  for (int j = 0; j < set.present_count; ++j) {
    static_assert(kPlans == 16, "a case for each plan below");
    const int p = set.present[j];
    switch (p) {
#define KV_PLAN_CASE(P)                                                        \
  case P:                                                                      \
    chain_plan_step<V, P, Edge>(set.group[P], set.count[P], i, n, coef); \
    break;
      KV_PLAN_CASE(0) KV_PLAN_CASE(1) KV_PLAN_CASE(2) KV_PLAN_CASE(3) KV_PLAN_CASE(4) KV_PLAN_CASE(5)
      KV_PLAN_CASE(6) KV_PLAN_CASE(7) KV_PLAN_CASE(8) KV_PLAN_CASE(9) KV_PLAN_CASE(10) KV_PLAN_CASE(11)
      KV_PLAN_CASE(12) KV_PLAN_CASE(13) KV_PLAN_CASE(14) KV_PLAN_CASE(15)
#undef KV_PLAN_CASE
      default:
        chain_any_step(set.group[p], set.count[p], i, n, coef);
    }
  }
}

// Every group's filters (and DC blockers where `dc`) in one sample loop:
// the groups' recurrences are independent, so the processor overlaps them
// instead of waiting on one group's latency at a time. Within a step, the
// groups of each plan run code built for their plan.
template <typename V>
KV_STEP void chain_filter_loop(GroupChain<V>* groups, int count, int n, float dc_coef) {
  const V coef = dc_coef;
  PlanSet<V> set;
  for (int p = 0; p <= kPlans; ++p) set.count[p] = 0;
  for (int k = 0; k < count; ++k) {
    const int p = groups[k].plan < 0 ? kPlans : groups[k].plan;
    set.group[p][set.count[p]++] = &groups[k];
  }
  set.present_count = 0;
  for (int p = 0; p <= kPlans; ++p) {
    if (set.count[p]) set.present[set.present_count++] = p;
  }
  const int head = n < 2 ? n : 2;
  int i = 0;
  for (; i < head; ++i) chain_plans_step<V, true>(set, i, n, coef);
  for (; i < n; ++i) chain_plans_step<V, false>(set, i, n, coef);
  for (; i < n + 2; ++i) chain_plans_step<V, true>(set, i, n, coef);
}

// The DC blockers of the groups that ran their distortion after the filters.
template <typename V>
KV_STEP void chain_dc_loop(GroupChain<V>* const* groups, int count, int n, float dc_coef) {
  const V coef = dc_coef;
  for (int i = 0; i < n; ++i) {
    for (int k = 0; k < count; ++k) groups[k]->dc_step(i, coef);
  }
}
