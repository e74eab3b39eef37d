#include "synth/reverb.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include "libm/kv_libm.h"
#include "synth/lanes.h"

namespace {

constexpr float kBias = 1.0f / 262144.0f;  // 2^-18
constexpr float kBaseGains[6] = {0.966384590f, 0.958186388f, 0.953783929f,
                                 0.950933158f, 0.994260073f, 0.998044729f};
constexpr int kSideLines = 6;

// One side's lines and state, copied into locals for a block: the delay
// lines are floats like the gains and states, so working on the record
// itself would make the compiler reload every coefficient and state after
// each store into a line. Same arithmetic, same order.
struct Side {
  float* line[kSideLines];
  int pos[kSideLines];
  float comb[4];
  float low_cut;
};

struct Coefs {
  float gains[6];
  float damping;
  float low_cut;
  float input_gain;
  // Operands of a multiplication whose magnitude is below this (and not
  // zero) may make it underflow; those are checked exactly (below).
  float tiny;
};

// The underflow guard without the floating-point environment (WebAssembly
// has no exception flags): whether the single-precision product a x b
// raises the IEEE underflow exception in the default (masked) mode, as x86
// reports it: the exact product is not zero, it is tiny after rounding (its
// rounding to 24 bits with an unbounded exponent lies below FLT_MIN, that
// is |ab| < FLT_MIN x (1 - 2^-25)) and the rounded float differs from it.
// The product of two floats is exact in double. Only multiplications can
// underflow here: a sum or difference that lands below FLT_MIN is exact.
bool product_underflows(float a, float b) {
  const double d = double(a) * double(b);
  constexpr double kTiny = double(FLT_MIN) * (1.0 - 1.0 / 33554432.0);  // FLT_MIN (1 - 2^-25)
  return d != 0.0 && std::fabs(d) < kTiny && double(float(d)) != d;
}

// The scalar form: the exact test only for operands near the range.
inline bool scalar_underflows(const Coefs& co, float a, float b) {
  return std::fabs(a) < co.tiny && product_underflows(a, b);
}

// The smallest magnitude of every factor of a multiplication: for any
// coefficient b of the reverb, a x b can only underflow when 0 < |a| <
// FLT_MIN / |b|. reverb_render takes `tiny` = 2 FLT_MIN / the smallest
// nonzero coefficient (a zero coefficient gives exact zeros), tracks the
// least magnitude among the signal factors of four samples (zeros of the
// send bus left out) and, in the rare step where it falls below `tiny`,
// tests that step's products exactly. Blocks with no such step cost two
// operations per vector of factors and one branch per step.

Side load_side(const Reverb* r, int side) {
  Side s;
  int offset = 0;
  for (int i = 0; i < side * kSideLines; ++i) offset += kReverbLengths[i];
  for (int i = 0; i < kSideLines; ++i) {
    s.line[i] = const_cast<float*>(r->lines) + offset;
    offset += kReverbLengths[side * kSideLines + i];
    s.pos[i] = r->pos[side * kSideLines + i];
  }
  for (int k = 0; k < 4; ++k) s.comb[k] = r->comb_state[side * 4 + k];
  s.low_cut = r->low_cut_state[side];
  return s;
}

void store_side(Reverb* r, int side, const Side& s) {
  for (int i = 0; i < kSideLines; ++i) r->pos[side * kSideLines + i] = s.pos[i];
  for (int k = 0; k < 4; ++k) r->comb_state[side * 4 + k] = s.comb[k];
  r->low_cut_state[side] = s.low_cut;
}

// Lane helpers: a sign flip (no arithmetic: -0 stays distinct from +0, as
// in the scalar negation), a 4x4 transpose of four registers, and the
// tracking of the smallest nonzero factor magnitude for the underflow test.
#if KV_LANES_SSE2
inline Lane4 lane_neg(Lane4 a) { return Lane4(_mm_xor_ps(a.v, _mm_set1_ps(-0.0f))); }
inline void transpose4(Lane4& a, Lane4& b, Lane4& c, Lane4& d) { _MM_TRANSPOSE4_PS(a.v, b.v, c.v, d.v); }
// m = min(m, |v|) per lane: two operations. Zeros count (so an exactly
// zero factor sends its step to the exact test, which is rare inside the
// reverb: it is fed a bias).
inline Lane4 track(Lane4 m, Lane4 v) {
  return Lane4(_mm_min_ps(_mm_and_ps(v.v, _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff))), m.v));
}
// The same over nonzero v, for the send bus, which is often silent: the
// bits of |v| less one, read as a float, order as |v| does, and a zero
// turns into a NaN, which minps passes over (it returns its second operand
// when either is a NaN; so does the SSE emulation of Emscripten's headers).
inline Lane4 track_nonzero(Lane4 m, Lane4 v) {
  const __m128i mag = _mm_and_si128(_mm_castps_si128(v.v), _mm_set1_epi32(0x7fffffff));
  return Lane4(_mm_min_ps(_mm_castsi128_ps(_mm_sub_epi32(mag, _mm_set1_epi32(1))), m.v));
}
inline bool any_below(Lane4 m, float t) { return _mm_movemask_ps(_mm_cmplt_ps(m.v, _mm_set1_ps(t))) != 0; }
#else
inline Lane4 lane_neg(Lane4 a) {
  for (float& f : a.v) f = -f;
  return a;
}
inline void transpose4(Lane4& a, Lane4& b, Lane4& c, Lane4& d) {
  Lane4* row[4] = {&a, &b, &c, &d};
  float m[4][4];
  for (int r = 0; r < 4; ++r) lane_store(m[r], *row[r]);
  for (int r = 0; r < 4; ++r) {
    const float col[4] = {m[0][r], m[1][r], m[2][r], m[3][r]};
    *row[r] = lane_load(col);
  }
}
inline Lane4 track(Lane4 m, Lane4 v) {
  for (int l = 0; l < kLane4; ++l) m.v[l] = std::fmin(std::fabs(v.v[l]), m.v[l]);
  return m;
}
inline Lane4 track_nonzero(Lane4 m, Lane4 v) {
  for (int l = 0; l < kLane4; ++l) {
    const float a = std::fabs(v.v[l]);
    if (a != 0.0f && a < m.v[l]) m.v[l] = a;
  }
  return m;
}
inline bool any_below(Lane4 m, float t) {
  for (float f : m.v)
    if (f < t) return true;
  return false;
}
#endif

// Four lanes of factors against one coefficient, exactly.
bool lanes_underflow(Lane4 a, float b) {
  float f[kLane4];
  lane_store(f, a);
  bool under = false;
  for (int l = 0; l < kLane4; ++l) under |= product_underflows(f[l], b);
  return under;
}

// One side's state while a block runs: the four comb states side by side
// (comb k in lane k), the low cut's state, and the lines at the current
// piece.
struct Run {
  Lane4 comb;
  float h;
  float* c[4];
  float* a[2];
  float* out;
  bool under;  // a multiplication of this side underflowed in the block
};

// One sample of one side, the scalar way (x is formed by the caller, which
// tests its product).
inline void side_sample(const Coefs& co, float& s1, float& s2, float& s3, float& s4, float& h,
                        Run& r, int j, float x) {
  const float damping = co.damping;
  const float* g = co.gains;
  bool u = false;
  // Combs 2 and 4 take the input inverted.
  const float c1 = r.c[0][j], c2 = r.c[1][j], c3 = r.c[2][j], c4 = r.c[3][j];
  u |= scalar_underflows(co, c1, g[0]) | scalar_underflows(co, c2, g[1]) |
       scalar_underflows(co, c3, g[2]) | scalar_underflows(co, c4, g[3]);
  const float d1 = x + g[0] * c1 - s1;
  u |= scalar_underflows(co, d1, damping);
  s1 = s1 + damping * d1;
  r.c[0][j] = s1;
  const float d2 = -x + g[1] * c2 - s2;
  u |= scalar_underflows(co, d2, damping);
  s2 = s2 + damping * d2;
  r.c[1][j] = s2;
  const float d3 = x + g[2] * c3 - s3;
  u |= scalar_underflows(co, d3, damping);
  s3 = s3 + damping * d3;
  r.c[2][j] = s3;
  const float d4 = -x + g[3] * c4 - s4;
  u |= scalar_underflows(co, d4, damping);
  s4 = s4 + damping * d4;
  r.c[3][j] = s4;
  float acc = s1 + s2 + s3 + s4;
  const float p1 = r.a[0][j];
  const float w1 = acc + g[4] * p1;
  r.a[0][j] = w1;
  acc = p1 - g[4] * w1;
  const float p2 = r.a[1][j];
  const float w2 = acc + g[5] * p2;
  r.a[1][j] = w2;
  acc = p2 - g[5] * w2;
  u |= scalar_underflows(co, p1, g[4]) | scalar_underflows(co, w1, g[4]) |
       scalar_underflows(co, p2, g[5]) | scalar_underflows(co, w2, g[5]);
  const float dl = acc - h;
  u |= scalar_underflows(co, dl, co.low_cut);
  h = h + co.low_cut * dl;
  r.out[2 * j] += acc - h;
  r.under |= u;
}

// Samples j .. j + 3 of one side. Inside a piece no line slot is read
// after it was written, so everything but the comb and low-cut states can
// run four samples at a time: the comb inputs for four samples are formed
// per line, turned into one register per sample (comb k in lane k) for
// the four comb recurrences in one register, and turned back per line;
// the all-passes run on four samples; the low cut runs sample by sample.
// Every value is the scalar operation on the same operands.
// `least` is the input's tracking (the left side) or FLT_MAX, and `input`
// the send samples whose products with the input gain it covers, or null.
inline void side_four(const Coefs& co, const Lane4 (&g)[6], Lane4 damping, Run& r, int j,
                      Lane4 x, Lane4 nx, Lane4 least, const float* input) {
  const Lane4 c0 = lane_load(r.c[0] + j), c1 = lane_load(r.c[1] + j), c2 = lane_load(r.c[2] + j),
              c3 = lane_load(r.c[3] + j);
  Lane4 u0 = x + g[0] * c0;
  Lane4 u1 = nx + g[1] * c1;
  Lane4 u2 = x + g[2] * c2;
  Lane4 u3 = nx + g[3] * c3;
  transpose4(u0, u1, u2, u3);
  Lane4 s = r.comb;
  const Lane4 e0 = u0 - s;
  Lane4 v0 = s = s + damping * e0;
  const Lane4 e1 = u1 - s;
  Lane4 v1 = s = s + damping * e1;
  const Lane4 e2 = u2 - s;
  Lane4 v2 = s = s + damping * e2;
  const Lane4 e3 = u3 - s;
  Lane4 v3 = s = s + damping * e3;
  r.comb = s;
  transpose4(v0, v1, v2, v3);
  lane_store(r.c[0] + j, v0);
  lane_store(r.c[1] + j, v1);
  lane_store(r.c[2] + j, v2);
  lane_store(r.c[3] + j, v3);
  Lane4 acc = v0 + v1 + v2 + v3;
  const Lane4 p1 = lane_load(r.a[0] + j);
  const Lane4 w1 = acc + g[4] * p1;
  lane_store(r.a[0] + j, w1);
  acc = p1 - g[4] * w1;
  const Lane4 p2 = lane_load(r.a[1] + j);
  const Lane4 w2 = acc + g[5] * p2;
  lane_store(r.a[1] + j, w2);
  acc = p2 - g[5] * w2;
  float a[kLane4];
  lane_store(a, acc);
  float h = r.h;
  const float h0 = h;
  const float lc = co.low_cut;
  float* out = r.out + 2 * j;
  float least_d = FLT_MAX;  // the low cut's factors, tracked as scalars
  for (int t = 0; t < kLane4; ++t) {
    const float d = a[t] - h;
    const float ad = std::fabs(d);
    least_d = ad < least_d ? ad : least_d;
    h = h + lc * d;
    out[2 * t] += a[t] - h;
  }
  r.h = h;
  // The factors of this step's multiplications (the comb lines' values,
  // the comb differences, the all-pass values, the low cut's differences);
  // the input's product is the caller's.
  Lane4 m = track(track(track(track(least, c0), c1), c2), c3);
  m = track(track(track(track(m, e0), e1), e2), e3);
  m = track(track(track(track(m, p1), w1), p2), w2);
  if (any_below(m, co.tiny) || least_d < co.tiny) {
    // The rare step: every product exactly (the low cut's again, in order).
    float hh = h0;
    for (int t = 0; t < kLane4; ++t) {
      const float d = a[t] - hh;
      r.under |= product_underflows(d, lc);
      hh = hh + lc * d;
    }
    r.under |= lanes_underflow(c0, co.gains[0]) | lanes_underflow(c1, co.gains[1]) |
               lanes_underflow(c2, co.gains[2]) | lanes_underflow(c3, co.gains[3]) |
               lanes_underflow(e0, co.damping) | lanes_underflow(e1, co.damping) |
               lanes_underflow(e2, co.damping) | lanes_underflow(e3, co.damping) |
               lanes_underflow(p1, co.gains[4]) | lanes_underflow(w1, co.gains[4]) |
               lanes_underflow(p2, co.gains[5]) | lanes_underflow(w2, co.gains[5]) |
               (input != nullptr && lanes_underflow(lane_load(input), co.input_gain));
  }
}

// A side's lines at their current slots and its output from `out`.
inline void at_piece(const Side& s, float* out, Run& r) {
  for (int k = 0; k < 4; ++k) r.c[k] = s.line[k] + s.pos[k];
  for (int k = 0; k < 2; ++k) r.a[k] = s.line[4 + k] + s.pos[4 + k];
  r.out = out;
}

// Samples j .. piece - 1 (fewer than four) of one side, the scalar way.
inline void side_rest(const Coefs& co, Run& r, const float* in, float input_gain, int j,
                      int piece) {
  if (j == piece) return;
  float s[kLane4];
  lane_store(s, r.comb);
  for (int t = j; t < piece; ++t) {
    r.under |= scalar_underflows(co, in[t], input_gain);
    side_sample(co, s[0], s[1], s[2], s[3], r.h, r, t, in[t] * input_gain + kBias);
  }
  r.comb = lane_load(s);
}

// Both sides for `count` samples of the send bus, each side's output added
// to every second float of `mix`. The sides share only their input; run
// together, each one's recurrences hide the other's latency. The block is
// cut where any line wraps, so inside a piece every line is read and
// written at consecutive slots and no position needs a wrap test per
// sample.
bool run_sides(const Coefs& co, Side (&side)[2], const float* send, float input_gain, float* mix,
               int count) {
  Lane4 g[6];
  for (int k = 0; k < 6; ++k) g[k] = Lane4(co.gains[k]);
  const Lane4 damping(co.damping), ig(input_gain), bias(kBias);
  // Two named runs, not an array: the stores into the lines and the mix
  // must not look as if they could touch the states.
  Run left, right;
  left.comb = lane_load(side[0].comb);
  left.h = side[0].low_cut;
  right.comb = lane_load(side[1].comb);
  right.h = side[1].low_cut;
  left.under = right.under = false;
  for (int i = 0; i < count;) {
    int piece = count - i;
    for (int d = 0; d < 2; ++d) {
      const int* len = kReverbLengths + d * kSideLines;
      for (int k = 0; k < kSideLines; ++k) {
        if (len[k] - side[d].pos[k] < piece) piece = len[k] - side[d].pos[k];
      }
    }
    at_piece(side[0], mix + 2 * i, left);
    at_piece(side[1], mix + 2 * i + 1, right);
    const float* const in = send + i;
    int j = 0;
    for (; j + kLane4 <= piece; j += kLane4) {
      const Lane4 v = lane_load(in + j);
      const Lane4 x = v * ig + bias;
      const Lane4 nx = lane_neg(x);
      side_four(co, g, damping, left, j, x, nx, track_nonzero(Lane4(FLT_MAX), v), in + j);
      side_four(co, g, damping, right, j, x, nx, Lane4(FLT_MAX), nullptr);
    }
    side_rest(co, left, in, input_gain, j, piece);
    side_rest(co, right, in, input_gain, j, piece);
    for (int d = 0; d < 2; ++d) {
      const int* len = kReverbLengths + d * kSideLines;
      for (int k = 0; k < kSideLines; ++k) {
        side[d].pos[k] += piece;
        if (side[d].pos[k] == len[k]) side[d].pos[k] = 0;
      }
    }
    i += piece;
  }
  lane_store(side[0].comb, left.comb);
  side[0].low_cut = left.h;
  lane_store(side[1].comb, right.comb);
  side[1].low_cut = right.h;
  return left.under || right.under;
}

}  // namespace

void reverb_clear(Reverb* r) { std::memset(r, 0, sizeof *r); }

void reverb_setup(Reverb* r, const float* params, float rate_ratio) {
  const float tb = (params[0] + 1.0f) / 64.0f;
  const float t = tb * tb * rate_ratio;
  for (int i = 0; i < 6; ++i) r->gains[i] = kvm::powf(kBaseGains[i], t);
  r->damping = params[1] / 128.0f * rate_ratio;
  const float lc = params[2] / 128.0f;
  r->low_cut = lc * lc * lc * lc * rate_ratio;
  r->input_gain = params[3] / 128.0f;
}

void reverb_render(Reverb* r, const float* send, float* mix, int count) {
  Coefs co;
  for (int k = 0; k < 6; ++k) co.gains[k] = r->gains[k];
  co.damping = r->damping;
  co.low_cut = r->low_cut;
  const float input_gain = r->input_gain;
  co.input_gain = input_gain;
  // The factor magnitude below which a product may underflow: 2 FLT_MIN over
  // the smallest nonzero coefficient (twice the bound, for the rounding of
  // this quotient); with no nonzero coefficient no product can.
  double least = 0.0;
  const float coefs[9] = {co.gains[0], co.gains[1], co.gains[2], co.gains[3], co.gains[4],
                          co.gains[5], co.damping, co.low_cut, input_gain};
  for (float c : coefs) {
    const double m = std::fabs(double(c));
    if (m > 0.0 && (least == 0.0 || m < least)) least = m;
  }
  co.tiny = least > 0.0 ? float(std::fmin(2.0 * FLT_MIN / least, double(FLT_MAX))) : 0.0f;
  Side sides[2] = {load_side(r, 0), load_side(r, 1)};
  const bool underflowed = run_sides(co, sides, send, input_gain, mix, count);
  store_side(r, 0, sides[0]);
  store_side(r, 1, sides[1]);
  if (underflowed) {
    // The tail has reached the denormal range: end it at once rather than
    // let it decay slowly through denormals. Gains and coefficients stay.
    std::memset(r->pos, 0, sizeof r->pos);
    std::memset(r->comb_state, 0, sizeof r->comb_state);
    std::memset(r->low_cut_state, 0, sizeof r->low_cut_state);
    std::memset(r->lines, 0, sizeof r->lines);
  }
}
