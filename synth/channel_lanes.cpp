#include "synth/channel_lanes.h"

#include <cstring>

namespace {

bool g_channel_lanes = true;

constexpr float kBias = 1.0f / 262144.0f;  // 2^-18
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

// The group's channels in slots; slots past the last channel work on a
// silent spare buffer and spare units whose results are thrown away.
struct Group {
  Channel* ch[kGroupMax];  // null past the last channel
  float* buf[kGroupMax];
  DcBlockerStereo* dc_in[kGroupMax];
  DcBlockerStereo* dc_out[kGroupMax];
  BassBoost* bass[kGroupMax];
};

template <int R>
void dc_pass(const Group& g, DcBlockerStereo* const* unit, int n, float coef) {
  Lane4 xp[R], yp[R];
  for (int r = 0; r < R; ++r) {
    const DcBlockerStereo& a = *unit[2 * r];
    const DcBlockerStereo& b = *unit[2 * r + 1];
    const float x[kLane4] = {a.x_prev_left, a.x_prev_right, b.x_prev_left, b.x_prev_right};
    const float y[kLane4] = {a.y_prev_left, a.y_prev_right, b.y_prev_left, b.y_prev_right};
    xp[r] = lane_load(x);
    yp[r] = lane_load(y);
  }
  const Lane4 c(coef);
  for (int i = 0; i < n; ++i) {
    for (int r = 0; r < R; ++r) {
      float* pa = g.buf[2 * r] + 2 * i;
      float* pb = g.buf[2 * r + 1] + 2 * i;
      pairs_store(pa, pb, dc_blocker_step(pairs_load(pa, pb), xp[r], yp[r], c));
    }
  }
  for (int r = 0; r < R; ++r) {
    float x[kLane4], y[kLane4];
    lane_store(x, xp[r]);
    lane_store(y, yp[r]);
    *unit[2 * r] = DcBlockerStereo{x[0], y[0], x[1], y[1]};
    *unit[2 * r + 1] = DcBlockerStereo{x[2], y[2], x[3], y[3]};
  }
}

// Four values, one per lane: (a's left, a's right, b's left, b's right).
inline Lane4 lanes_of(float al, float ar, float bl, float br) {
  const float f[kLane4] = {al, ar, bl, br};
  return lane_load(f);
}

// The bass boost's biquad, the scalar expression lane by lane. Lanes of
// channels with the boost off compute on zeros and pass their input on.
template <int R>
void bass_pass(const Group& g, int n) {
  static const BassBoost kIdle = {};
  Lane4 b0[R], b1[R], b2[R], a1[R], a2[R], x1[R], x2[R], y1[R], y2[R], on[R];
  for (int r = 0; r < R; ++r) {
    const BassBoost& a = g.bass[2 * r]->enable ? *g.bass[2 * r] : kIdle;
    const BassBoost& b = g.bass[2 * r + 1]->enable ? *g.bass[2 * r + 1] : kIdle;
    b0[r] = lanes_of(a.b0, a.b0, b.b0, b.b0);
    b1[r] = lanes_of(a.b1, a.b1, b.b1, b.b1);
    b2[r] = lanes_of(a.b2, a.b2, b.b2, b.b2);
    a1[r] = lanes_of(a.a1, a.a1, b.a1, b.a1);
    a2[r] = lanes_of(a.a2, a.a2, b.a2, b.a2);
    x1[r] = lanes_of(a.x1_left, a.x1_right, b.x1_left, b.x1_right);
    x2[r] = lanes_of(a.x2_left, a.x2_right, b.x2_left, b.x2_right);
    y1[r] = lanes_of(a.y1_left, a.y1_right, b.y1_left, b.y1_right);
    y2[r] = lanes_of(a.y2_left, a.y2_right, b.y2_left, b.y2_right);
    on[r] = lane_mask((a.enable ? 3 : 0) | (b.enable ? 12 : 0));
  }
  const Lane4 bias(kBias);
  for (int i = 0; i < n; ++i) {
    for (int r = 0; r < R; ++r) {
      float* pa = g.buf[2 * r] + 2 * i;
      float* pb = g.buf[2 * r + 1] + 2 * i;
      const Lane4 in = pairs_load(pa, pb);
      const Lane4 x = in + bias;
      const Lane4 y = b0[r] * x + b1[r] * x1[r] + b2[r] * x2[r] - a1[r] * y1[r] - a2[r] * y2[r];
      x2[r] = x1[r];
      x1[r] = x;
      y2[r] = y1[r];
      y1[r] = y;
      pairs_store(pa, pb, lane_select(on[r], y, in));
    }
  }
  for (int r = 0; r < R; ++r) {
    float fx1[kLane4], fx2[kLane4], fy1[kLane4], fy2[kLane4];
    lane_store(fx1, x1[r]);
    lane_store(fx2, x2[r]);
    lane_store(fy1, y1[r]);
    lane_store(fy2, y2[r]);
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

// The chain of channel_effects, one stage at a time across the group:
// every channel still sees its own stages in its own order.
template <int R>
void run_group(SynthState* s, const Group& g, int count) {
  const int n = s->rates.block_len;
  const float coef = s->rates.dc_coef;
  dc_pass<R>(g, g.dc_in, n, coef);
  for (int k = 0; k < count; ++k) compressor_render(&g.ch[k]->comp, g.buf[k], s->voice_buf[0], n);
  bool boost = false;
  for (int k = 0; k < count; ++k) boost = boost || g.ch[k]->bass.enable != 0;
  if (boost) bass_pass<R>(g, n);
  for (int k = 0; k < count; ++k) {
    if (g.ch[k]->effect_order != 0) mod_delay_render_insert(&g.ch[k]->delay, g.buf[k], n);
  }
  for (int k = 0; k < count; ++k) distortion_render_stereo(&g.ch[k]->dist, g.buf[k], n);
  dc_pass<R>(g, g.dc_out, n, coef);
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
