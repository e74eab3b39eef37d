#include "synth/channel_lanes.h"

#include <cmath>
#include <cstring>

namespace {

bool g_channel_lanes = true;

constexpr float kBias = 1.0f / 262144.0f;  // 2^-18
constexpr float kInfinity = __builtin_huge_valf();
// Channels per group: four registers of two channels (left, right, left,
// right) keep four independent recurrences in flight.
constexpr int kGroupRegs = 4;
constexpr int kGroupMax = 2 * kGroupRegs;

// One Lane4 holds the pair at `a` and the pair at `b`: (a0, a1, b0, b1).
#if KV_LANES_SSE2
inline Lane4 pairs_load(const float* a, const float* b) {
  const __m128 lo = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(a));
  return Lane4(_mm_loadh_pi(lo, reinterpret_cast<const __m64*>(b)));
}
inline void pairs_store(float* a, float* b, Lane4 x) {
  _mm_storel_pi(reinterpret_cast<__m64*>(a), x.v);
  _mm_storeh_pi(reinterpret_cast<__m64*>(b), x.v);
}
#else
inline Lane4 pairs_load(const float* a, const float* b) {
  const float f[kLane4] = {a[0], a[1], b[0], b[1]};
  return lane_load(f);
}
inline void pairs_store(float* a, float* b, Lane4 x) {
  float f[kLane4];
  lane_store(f, x);
  a[0] = f[0];
  a[1] = f[1];
  b[0] = f[2];
  b[1] = f[3];
}
#endif

// Comparisons give lane masks for lane_select; with them the compressor's
// branches become choices made lane by lane.
#if KV_LANES_SSE2
inline Lane4 lane_less(Lane4 a, Lane4 b) { return Lane4(_mm_cmplt_ps(a.v, b.v)); }
inline Lane4 lane_div(Lane4 a, Lane4 b) { return Lane4(_mm_div_ps(a.v, b.v)); }
inline Lane4 lane_abs(Lane4 a) { return Lane4(_mm_andnot_ps(_mm_set1_ps(-0.0f), a.v)); }
// b < a ? a : b, lane by lane: maxps gives its second operand unless the
// first is greater (also when either is NaN), which is that choice exactly,
// in one instruction instead of a compare and a select.
inline Lane4 lane_greater_or(Lane4 a, Lane4 b) { return Lane4(_mm_max_ps(a.v, b.v)); }
// Left + right of each pair, in both lanes of the pair: (a0 + a1, the
// same, a2 + a3, the same).
// True when every lane of the mask is set.
inline bool lane_all(Lane4 mask) { return _mm_movemask_ps(mask.v) == 15; }
inline Lane4 pair_sums(Lane4 a) {
  const __m128 sum = _mm_add_ps(a.v, _mm_shuffle_ps(a.v, a.v, _MM_SHUFFLE(2, 3, 0, 1)));
  return Lane4(_mm_shuffle_ps(sum, sum, _MM_SHUFFLE(2, 2, 0, 0)));
}
#else
inline Lane4 lane_less(Lane4 a, Lane4 b) {
  Lane4 r;
  for (int l = 0; l < kLane4; ++l) r.v[l] = a.v[l] < b.v[l] ? 1.0f : 0.0f;
  return r;
}
inline Lane4 lane_div(Lane4 a, Lane4 b) {
  Lane4 r;
  for (int l = 0; l < kLane4; ++l) r.v[l] = a.v[l] / b.v[l];
  return r;
}
inline Lane4 lane_abs(Lane4 a) {
  Lane4 r;
  for (int l = 0; l < kLane4; ++l) r.v[l] = std::fabs(a.v[l]);
  return r;
}
inline Lane4 lane_greater_or(Lane4 a, Lane4 b) {
  Lane4 r;
  for (int l = 0; l < kLane4; ++l) r.v[l] = b.v[l] < a.v[l] ? a.v[l] : b.v[l];
  return r;
}
inline bool lane_all(Lane4 mask) {
  for (int l = 0; l < kLane4; ++l) {
    if (mask.v[l] == 0.0f) return false;
  }
  return true;
}
inline Lane4 pair_sums(Lane4 a) {
  Lane4 r;
  r.v[0] = r.v[1] = a.v[0] + a.v[1];
  r.v[2] = r.v[3] = a.v[2] + a.v[3];
  return r;
}
#endif

// The group's channels in slots; slots past the last channel work on a
// silent spare buffer and spare units whose results are thrown away.
struct Group {
  Channel* ch[kGroupMax];  // null past the last channel
  float* buf[kGroupMax];
  DcBlockerStereo* dc_in[kGroupMax];
  DcBlockerStereo* dc_out[kGroupMax];
  BassBoost* bass[kGroupMax];
};

// Each stage below keeps, per register r (two channels), its units' state
// in a small record that steps one sample; run_stages runs any set of
// stages over the block, in their order, on each sample in turn. A stage's
// recurrences see exactly the samples and operations of the stage run on
// its own, so several stages in one loop only let their recurrences
// overlap.
struct DcReg {
  Lane4 c, xp, yp;
  Lane4 step(Lane4 x) { return dc_blocker_step(x, xp, yp, c); }
};

template <int R>
struct DcStage {
  DcBlockerStereo* const* unit;
  DcReg reg[R];

  DcStage(DcBlockerStereo* const* u, float coef) : unit(u) {
    for (int r = 0; r < R; ++r) {
      const DcBlockerStereo& a = *unit[2 * r];
      const DcBlockerStereo& b = *unit[2 * r + 1];
      const float x[kLane4] = {a.x_prev_left, a.x_prev_right, b.x_prev_left, b.x_prev_right};
      const float y[kLane4] = {a.y_prev_left, a.y_prev_right, b.y_prev_left, b.y_prev_right};
      reg[r] = DcReg{Lane4(coef), lane_load(x), lane_load(y)};
    }
  }
  void save() const {
    for (int r = 0; r < R; ++r) {
      float x[kLane4], y[kLane4];
      lane_store(x, reg[r].xp);
      lane_store(y, reg[r].yp);
      *unit[2 * r] = DcBlockerStereo{x[0], y[0], x[1], y[1]};
      *unit[2 * r + 1] = DcBlockerStereo{x[2], y[2], x[3], y[3]};
    }
  }
};

// Four values, one per lane: (a's left, a's right, b's left, b's right).
inline Lane4 lanes_of(float al, float ar, float bl, float br) {
  const float f[kLane4] = {al, ar, bl, br};
  return lane_load(f);
}

// The bass boost's biquad, the scalar expression lane by lane. Lanes of
// channels with the boost off compute on zeros and pass their input on.
struct BassReg {
  Lane4 b0, b1, b2, a1, a2, x1, x2, y1, y2, on;
  Lane4 step(Lane4 in) {
    const Lane4 x = in + Lane4(kBias);
    const Lane4 y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return lane_select(on, y, in);
  }
};

template <int R>
struct BassStage {
  const Group& g;
  BassReg reg[R];

  explicit BassStage(const Group& group) : g(group) {
    static const BassBoost kIdle = {};
    for (int r = 0; r < R; ++r) {
      const BassBoost& a = g.bass[2 * r]->enable ? *g.bass[2 * r] : kIdle;
      const BassBoost& b = g.bass[2 * r + 1]->enable ? *g.bass[2 * r + 1] : kIdle;
      BassReg& q = reg[r];
      q.b0 = lanes_of(a.b0, a.b0, b.b0, b.b0);
      q.b1 = lanes_of(a.b1, a.b1, b.b1, b.b1);
      q.b2 = lanes_of(a.b2, a.b2, b.b2, b.b2);
      q.a1 = lanes_of(a.a1, a.a1, b.a1, b.a1);
      q.a2 = lanes_of(a.a2, a.a2, b.a2, b.a2);
      q.x1 = lanes_of(a.x1_left, a.x1_right, b.x1_left, b.x1_right);
      q.x2 = lanes_of(a.x2_left, a.x2_right, b.x2_left, b.x2_right);
      q.y1 = lanes_of(a.y1_left, a.y1_right, b.y1_left, b.y1_right);
      q.y2 = lanes_of(a.y2_left, a.y2_right, b.y2_left, b.y2_right);
      q.on = lane_mask((a.enable ? 3 : 0) | (b.enable ? 12 : 0));
    }
  }
  void save() const {
    for (int r = 0; r < R; ++r) {
      float fx1[kLane4], fx2[kLane4], fy1[kLane4], fy2[kLane4];
      lane_store(fx1, reg[r].x1);
      lane_store(fx2, reg[r].x2);
      lane_store(fy1, reg[r].y1);
      lane_store(fy2, reg[r].y2);
      for (int h = 0; h < 2; ++h) {
        BassBoost& b = *g.bass[2 * r + h];
        if (!b.enable) continue;
        b.x1_left = fx1[2 * h];
        b.x1_right = fx1[2 * h + 1];
        b.x2_left = fx2[2 * h];
        b.x2_right = fx2[2 * h + 1];
        b.y1_left = fy1[2 * h];
        b.y1_right = fy1[2 * h + 1];
        b.y2_left = fy2[2 * h];
        b.y2_right = fy2[2 * h + 1];
      }
    }
  }
};

// Compressors with peak detection (linked or per side), the scalar
// detector and gain loop fused lane by lane: the detector of sample i sees
// only the input of sample i and its own level, as in the scalar pass over
// the block. A linked detector runs in both lanes of its channel on the
// same mid value, so both sides see the left level as in the scalar code.
// Lanes of other channels compute on zeros and pass their input on.
bool comp_takes(const Channel* c) {
  return c && !(c->comp.mode_code & (kCompModeOff | kCompModeRms));
}

struct CompReg {
  Lane4 T, Ra, O, A, Re, G, Lv, linked, on;
  float* line[2];
  int pos[2], last[2];
  // Every compressor of the register has ratio 0 and its gains are exactly
  // 1: while the detector's level times the threshold's reciprocal stays
  // finite, the target gain is 1 / (1 + 0 * (d - 1)) = 1 or 1, so each gain
  // stays exactly 1 and the output is the delayed sample times the output
  // gain (times 1). The detector still runs (its level is state); the
  // division and the gains' recurrence are left out. A level that is not
  // finite (an infinite input) makes the scalar target NaN: from that
  // sample on the register runs the full expression.
  bool unity;

  // kLinkedPair: both channels have a linked peak compressor, so every
  // lane detects on the mid value and every lane is compressed.
  template <bool kLinkedPair>
  Lane4 run(Lane4 x) {
    const Lane4 one(1.0f);
    // The mid value (l + r) / 2 as a product with 0.5: halving is exact
    // scaling, so both round the same real number the same way.
    const Lane4 mid = lane_abs(pair_sums(x) * Lane4(0.5f));
    const Lane4 m = kLinkedPair ? mid : lane_select(linked, mid, lane_abs(x));
    const Lane4 decayed = Lv * Lane4(kCompPeakDecay) + Lane4(kBias);
    Lv = lane_greater_or(m, decayed);  // decayed < m ? m : decayed
    const Lane4 d = Lv * T;

    float* sa = line[0] + 2 * pos[0];
    float* sb = line[1] + 2 * pos[1];
    const Lane4 delayed = pairs_load(sa, sb);
    pairs_store(sa, sb, x * T);
    for (int h = 0; h < 2; ++h) {
      if (++pos[h] > last[h]) pos[h] = 0;  // a ring of look-ahead + 1 entries
    }

    if (unity) {
      // Lanes without a compressor compare 0 (their level is never used).
      const Lane4 finite = lane_less(lane_select(on, d, Lane4(0.0f)), Lane4(kInfinity));
      if (lane_all(finite)) {
        const Lane4 out = delayed * O;
        return kLinkedPair ? out : lane_select(on, out, x);
      }
      unity = false;
    }
    const Lane4 t = lane_select(lane_less(d, one), one, lane_div(one, one + Ra * (d - one)));
    G = G + lane_select(lane_less(t, G), A, Re) * (t - G);
    const Lane4 out = delayed * O * G;
    return kLinkedPair ? out : lane_select(on, out, x);
  }
  Lane4 step(Lane4 x) { return run<false>(x); }
};

// A register of two channels with linked peak compressors.
struct CompLinkedPair {
  CompReg q;
  Lane4 step(Lane4 x) { return q.run<true>(x); }
};

template <int R>
struct CompStage {
  static constexpr int kSlots = 2 * R;
  const Group& g;
  CompReg reg[R];

  // `spare_slot`: two floats of look-ahead line for the slots of channels
  // without a peak compressor.
  CompStage(const Group& group, float* spare_slot) : g(group) {
    float inv_t[2 * kSlots] = {}, ratio[2 * kSlots] = {}, og[2 * kSlots] = {};
    float attack[2 * kSlots] = {}, release[2 * kSlots] = {}, gain[2 * kSlots] = {};
    float level[2 * kSlots] = {};
    int linked_bits[R] = {}, on_bits[R] = {};
    for (int r = 0; r < R; ++r) reg[r].unity = true;
    for (int k = 0; k < kSlots; ++k) {
      CompReg& q = reg[k / 2];
      q.line[k & 1] = spare_slot;
      q.pos[k & 1] = q.last[k & 1] = 0;
      if (!comp_takes(g.ch[k])) continue;
      Compressor& c = g.ch[k]->comp;
      if (!(c.ratio == 0.0f && c.gain_left == 1.0f && c.gain_right == 1.0f)) q.unity = false;
      const bool is_linked = !(c.mode_code & kCompModeSeparate);
      for (int h = 0; h < 2; ++h) {
        inv_t[2 * k + h] = c.threshold_recip;
        ratio[2 * k + h] = c.ratio;
        og[2 * k + h] = c.output_gain;
        attack[2 * k + h] = c.attack_coef;
        release[2 * k + h] = c.release_coef;
      }
      gain[2 * k] = c.gain_left;
      gain[2 * k + 1] = c.gain_right;
      level[2 * k] = c.peak_left;
      level[2 * k + 1] = is_linked ? c.peak_left : c.peak_right;
      on_bits[k / 2] |= 3 << (2 * (k & 1));
      if (is_linked) linked_bits[k / 2] |= 3 << (2 * (k & 1));
      q.line[k & 1] = c.look_ahead_line;
      q.pos[k & 1] = c.look_ahead_pos;
      q.last[k & 1] = c.look_ahead;
    }
    for (int r = 0; r < R; ++r) {
      CompReg& q = reg[r];
      q.T = lane_load(inv_t + 4 * r);
      q.Ra = lane_load(ratio + 4 * r);
      q.O = lane_load(og + 4 * r);
      q.A = lane_load(attack + 4 * r);
      q.Re = lane_load(release + 4 * r);
      q.G = lane_load(gain + 4 * r);
      q.Lv = lane_load(level + 4 * r);
      q.linked = lane_mask(linked_bits[r]);
      q.on = lane_mask(on_bits[r]);
    }
  }
  void save() const {
    float gain[2 * kSlots], level[2 * kSlots];
    for (int r = 0; r < R; ++r) {
      lane_store(gain + 4 * r, reg[r].G);
      lane_store(level + 4 * r, reg[r].Lv);
    }
    for (int k = 0; k < kSlots; ++k) {
      if (!comp_takes(g.ch[k])) continue;
      Compressor& c = g.ch[k]->comp;
      c.gain_left = gain[2 * k];
      c.gain_right = gain[2 * k + 1];
      c.peak_left = level[2 * k];
      if (c.mode_code & kCompModeSeparate) c.peak_right = level[2 * k + 1];
      c.look_ahead_pos = reg[k / 2].pos[k & 1];
    }
  }
};

// All samples of one register's two buffers through copies of the stages'
// records, kept in the machine's registers for the block.
template <typename... Reg>
void run_register(float* a, float* b, int n, Reg&... reg) {
  [&](Reg... local) {
    for (int i = 0; i < n; ++i) {
      Lane4 x = pairs_load(a + 2 * i, b + 2 * i);
      ((x = local.step(x)), ...);
      pairs_store(a + 2 * i, b + 2 * i, x);
    }
    ((reg = local), ...);
  }(reg...);
}

// Two registers, each through its own three records (a DC blocker, a
// compressor, a DC blocker), in one loop: their chains overlap.
template <typename A0, typename A1, typename A2, typename B0, typename B1, typename B2>
void run_two_registers(float* a, float* b, float* c, float* d, int n, A0& ra0, A1& ra1, A2& ra2,
                       B0& rb0, B1& rb1, B2& rb2) {
  A0 a0 = ra0;
  A1 a1 = ra1;
  A2 a2 = ra2;
  B0 b0 = rb0;
  B1 b1 = rb1;
  B2 b2 = rb2;
  for (int i = 0; i < n; ++i) {
    Lane4 x = pairs_load(a + 2 * i, b + 2 * i);
    Lane4 y = pairs_load(c + 2 * i, d + 2 * i);
    x = a0.step(x);
    y = b0.step(y);
    x = a1.step(x);
    y = b1.step(y);
    x = a2.step(x);
    y = b2.step(y);
    pairs_store(a + 2 * i, b + 2 * i, x);
    pairs_store(c + 2 * i, d + 2 * i, y);
  }
  ra0 = a0;
  ra1 = a1;
  ra2 = a2;
  rb0 = b0;
  rb1 = b1;
  rb2 = b2;
}

// The stages, in the order given, on every sample of the group's buffers,
// all registers on each sample, so that short chains overlap across
// channels; their states are saved back at the end.
template <int R, typename... Stage>
void run_stages(const Group& g, int n, Stage&... stage) {
  for (int i = 0; i < n; ++i) {
    for (int r = 0; r < R; ++r) {
      float* pa = g.buf[2 * r] + 2 * i;
      float* pb = g.buf[2 * r + 1] + 2 * i;
      Lane4 x = pairs_load(pa, pb);
      ((x = stage.reg[r].step(x)), ...);
      pairs_store(pa, pb, x);
    }
  }
  (stage.save(), ...);
}

// The stages from the first DC blocker to the second, register by
// register, each register with only the stages its two channels use (a
// stage whose lanes would all pass their input on is left out): one
// register's states stay in the machine's registers for the block, and its
// stages overlap from sample to sample.
template <int R>
void fused_by_register(const Group& g, int n, DcStage<R>& dc_in, DcStage<R>& dc_out,
                       float* spare_slot) {
  CompStage<R> comp(g, spare_slot);
  BassStage<R> bass(g);
  auto linked_pair = [&](int r) {
    const Channel* ca = g.ch[2 * r];
    const Channel* cb = g.ch[2 * r + 1];
    return comp_takes(ca) && comp_takes(cb) && !(ca->comp.mode_code & kCompModeSeparate) &&
           !(cb->comp.mode_code & kCompModeSeparate);
  };
  auto plain = [&](int r) {  // a compressor in the register, no bass boost
    return !g.bass[2 * r]->enable && !g.bass[2 * r + 1]->enable &&
           (comp_takes(g.ch[2 * r]) || comp_takes(g.ch[2 * r + 1]));
  };
  // Registers with a compressor and no bass boost, two at a time: each
  // register's own loop is bound by the latency of its DC blockers' chains.
  bool done[R] = {};
  for (int r = 0; r + 1 < R; ++r) {
    if (done[r] || !plain(r)) continue;
    int s2 = r + 1;
    while (s2 < R && (done[s2] || !plain(s2))) ++s2;
    if (s2 >= R) break;
    done[r] = done[s2] = true;
    float* a = g.buf[2 * r];
    float* b = g.buf[2 * r + 1];
    float* c = g.buf[2 * s2];
    float* d = g.buf[2 * s2 + 1];
    auto with_second = [&](auto& first) {
      if (linked_pair(s2)) {
        CompLinkedPair second{comp.reg[s2]};
        run_two_registers(a, b, c, d, n, dc_in.reg[r], first, dc_out.reg[r], dc_in.reg[s2], second,
                          dc_out.reg[s2]);
        comp.reg[s2] = second.q;
      } else {
        run_two_registers(a, b, c, d, n, dc_in.reg[r], first, dc_out.reg[r], dc_in.reg[s2],
                          comp.reg[s2], dc_out.reg[s2]);
      }
    };
    if (linked_pair(r)) {
      CompLinkedPair first{comp.reg[r]};
      with_second(first);
      comp.reg[r] = first.q;
    } else {
      with_second(comp.reg[r]);
    }
  }
  for (int r = 0; r < R; ++r) {
    if (done[r]) continue;
    const Channel* ca = g.ch[2 * r];
    const Channel* cb = g.ch[2 * r + 1];
    const bool b = g.bass[2 * r]->enable || g.bass[2 * r + 1]->enable;
    float* pa = g.buf[2 * r];
    float* pb = g.buf[2 * r + 1];
    auto with_comp = [&](auto& c) {
      if (b) {
        run_register(pa, pb, n, dc_in.reg[r], c, bass.reg[r], dc_out.reg[r]);
      } else {
        run_register(pa, pb, n, dc_in.reg[r], c, dc_out.reg[r]);
      }
    };
    if (comp_takes(ca) && comp_takes(cb) && !(ca->comp.mode_code & kCompModeSeparate) &&
        !(cb->comp.mode_code & kCompModeSeparate)) {
      CompLinkedPair pair{comp.reg[r]};
      with_comp(pair);
      comp.reg[r] = pair.q;
    } else if (comp_takes(ca) || comp_takes(cb)) {
      with_comp(comp.reg[r]);
    } else if (b) {
      run_register(pa, pb, n, dc_in.reg[r], bass.reg[r], dc_out.reg[r]);
    } else {
      run_register(pa, pb, n, dc_in.reg[r], dc_out.reg[r]);
    }
  }
  dc_in.save();
  comp.save();
  bass.save();
  dc_out.save();
}

// Distortion modes that pass the signal on unchanged.
bool distortion_passes(const Distortion& d) {
  return d.mode == kDistOff || d.mode > kDistFilterLast;
}

// The chain of channel_effects, one stage at a time across the group:
// every channel still sees its own stages in its own order. Where nothing
// but lane stages stands between the two DC blockers in every channel of
// the group (no RMS compressor, no distortion, no insert delay before the
// second blocker), the whole run from the first blocker to the second is
// one loop.
template <int R>
void run_group(SynthState* s, const Group& g, int count) {
  const int n = s->rates.block_len;
  const float coef = s->rates.dc_coef;
  float spare_slot[2] = {};
  bool peak = false, boost = false, fused = true;
  for (int k = 0; k < count; ++k) {
    const Channel& c = *g.ch[k];
    peak = peak || comp_takes(&c);
    boost = boost || c.bass.enable != 0;
    fused = fused && (comp_takes(&c) || (c.comp.mode_code & kCompModeOff)) &&
            distortion_passes(c.dist) && (c.effect_order == 0 || c.delay.wet == 0.0f);
  }
  DcStage<R> dc_in(g.dc_in, coef);
  if (fused) {
    DcStage<R> dc_out(g.dc_out, coef);
    if (!peak && !boost) {
      run_stages<R>(g, n, dc_in, dc_out);
    } else {
      fused_by_register<R>(g, n, dc_in, dc_out, spare_slot);
    }
  } else {
    run_stages<R>(g, n, dc_in);
    for (int k = 0; k < count; ++k) {
      // RMS or off
      if (!comp_takes(g.ch[k])) compressor_render(&g.ch[k]->comp, g.buf[k], s->voice_buf[0], n);
    }
    if (peak) {
      CompStage<R> comp(g, spare_slot);
      run_stages<R>(g, n, comp);
    }
    if (boost) {
      BassStage<R> bass(g);
      run_stages<R>(g, n, bass);
    }
    for (int k = 0; k < count; ++k) {
      if (g.ch[k]->effect_order != 0) mod_delay_render_insert(&g.ch[k]->delay, g.buf[k], n);
    }
    for (int k = 0; k < count; ++k) distortion_render_stereo(&g.ch[k]->dist, g.buf[k], n);
    DcStage<R> dc_out(g.dc_out, coef);
    run_stages<R>(g, n, dc_out);
  }
  for (int k = 0; k < count; ++k) {
    if (g.ch[k]->effect_order == 0) mod_delay_render_insert(&g.ch[k]->delay, g.buf[k], n);
  }
}

}  // namespace

void channel_chains(SynthState* s, const int* channels, int count) {
  alignas(16) float spare_buf[2 * kSynthMaxBlock] = {};
  for (int first = 0; first < count; first += kGroupMax) {
    const int m = count - first < kGroupMax ? count - first : kGroupMax;
    DcBlockerStereo spare_dc = {};
    BassBoost spare_bass = {};
    Group g;
    for (int k = 0; k < kGroupMax; ++k) {
      Channel* c = k < m ? &s->channels[channels[first + k]] : nullptr;
      g.ch[k] = c;
      g.buf[k] = c ? s->chain_buf[channels[first + k]] : spare_buf;
      g.dc_in[k] = c ? &c->dc_in : &spare_dc;
      g.dc_out[k] = c ? &c->dc_out : &spare_dc;
      g.bass[k] = c ? &c->bass : &spare_bass;
    }
    switch ((m + 1) / 2) {
      case 1: run_group<1>(s, g, m); break;
      case 2: run_group<2>(s, g, m); break;
      case 3: run_group<3>(s, g, m); break;
      default: run_group<4>(s, g, m); break;
    }
  }
}

void synth_use_channel_lanes(bool on) { g_channel_lanes = on; }
bool synth_channel_lanes_on() { return g_channel_lanes; }
