// Oscillators of all kLanes voices of a group in one 256-bit register, for
// machines with AVX2 (chosen at start-up; the 128-bit code serves the
// others). Only these functions carry the AVX2 target, so nothing shared
// from headers is compiled for it. Every lane does the scalar oscillator's
// operations in the same order, as the 128-bit code does; no FMA.
#include "synth/osc_lanes_avx.h"

#include <type_traits>

#include "synth/interval_lanes.h"
#include "synth/osc_kernel.h"
#include "synth/sine.h"
#include "synth/sine_kernel.h"
#include "synth/synth.h"

#if KV_LANES_AVX2
#include <immintrin.h>

#define KV_AVX2 __attribute__((target("avx2")))

namespace {

KV_AVX2 inline __m256 mask8(int bits) {
  return _mm256_castsi256_ps(_mm256_set_epi32(
      bits & 128 ? -1 : 0, bits & 64 ? -1 : 0, bits & 32 ? -1 : 0, bits & 16 ? -1 : 0,
      bits & 8 ? -1 : 0, bits & 4 ? -1 : 0, bits & 2 ? -1 : 0, bits & 1 ? -1 : 0));
}
// a in the lanes of mask m (all bits set or none), b elsewhere.
KV_AVX2 inline __m256 pick8(__m256 m, __m256 a, __m256 b) { return _mm256_blendv_ps(b, a, m); }
// synth_unit in each lane: (x >> 9) has at most 23 bits and converts exactly.
KV_AVX2 inline __m256 unit8(__m256i x) {
  return _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(x, 9)), _mm256_set1_ps(1.0f / 8388608.0f));
}
KV_AVX2 inline __m256i load8(const uint32_t* p) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
}
KV_AVX2 inline void store8(uint32_t* p, __m256i x) { _mm256_store_si256(reinterpret_cast<__m256i*>(p), x); }
KV_AVX2 inline __m256i less8(__m256i a, __m256i b) { return _mm256_cmpgt_epi32(b, a); }

// How an oscillator's lanes meet the buffer: every lane of the group adds
// (kMixAll), some lanes add and the others keep their value (kMixSome), or
// besides that some lanes ring (kMixRing).
enum Mix : int { kMixAll, kMixSome, kMixRing };

// buf + v, or buf * v in the ring lanes; lanes outside `mine` keep their
// value.
template <int kMix>
KV_AVX2 inline void combine_add8(float* p, __m256 v, __m256 ring, __m256 mine) {
  const __m256 x = _mm256_loadu_ps(p);
  const __m256 sum = _mm256_add_ps(x, v);
  if (kMix == kMixAll) {
    _mm256_storeu_ps(p, sum);
  } else if (kMix == kMixSome) {
    _mm256_storeu_ps(p, pick8(mine, sum, x));
  } else {
    _mm256_storeu_ps(p, pick8(mine, pick8(ring, _mm256_mul_ps(x, v), sum), x));
  }
}

struct Setup8 {
  alignas(32) uint32_t phase[kLanes] = {};
  alignas(32) uint32_t inc[kLanes] = {};
  alignas(32) float g[kLanes] = {};
  int ring = 0;
};

Setup8 setup8(Oscillator* const* o, int bits) {
  Setup8 s;
  for (int l = 0; l < kLanes; ++l) {
    if (!(bits >> l & 1)) continue;
    s.phase[l] = o[l]->phase;
    s.inc[l] = o[l]->increment;
    s.g[l] = o[l]->volume;
    if (o[l]->ring & 1) s.ring |= 1 << l;
  }
  return s;
}

KV_AVX2 void store_phase8(Oscillator* const* o, int bits, __m256i P) {
  alignas(32) uint32_t ph[kLanes];
  store8(ph, P);
  for (int l = 0; l < kLanes; ++l) {
    if (bits >> l & 1) o[l]->phase = ph[l];
  }
}

// The crossing cases of the interval waves in every lane at once: the
// value of case 1 0 0, 0 1 1, 0 1 0 or 1 1 1 (as saw_value or pulse_value
// computes it) from the bits a, W, b of the lane's interval.
struct Cross8 {
  __m256 G, C, D, SA, SB, inv_d, A1d, B1d;
};

template <bool kSaw>
KV_AVX2 inline __m256 cross_value8(const Cross8& k, __m256i P, __m256i a, __m256i wrap, __m256i b) {
  const __m256 p = unit8(P);
  const __m256 bf = _mm256_castsi256_ps(b), wf = _mm256_castsi256_ps(wrap);
  // With W: a != b is 0 1 1 (1 1 0 does not cross), a == b is 0 1 0 or
  // 1 1 1; without W it is 1 0 0.
  const __m256 w_ab = _mm256_castsi256_ps(_mm256_xor_si256(a, b));
  const __m256 two = _mm256_set1_ps(2.0f);
  if (kSaw) {
    const __m256 pc = _mm256_sub_ps(p, k.C);
    // 1 0 0: u = p - c, t = p - c - d; 0 1 1: u = 1 + p - c - d, t = p - c.
    const __m256 u3 = _mm256_sub_ps(_mm256_sub_ps(_mm256_add_ps(_mm256_set1_ps(1.0f), p), k.C), k.D);
    const __m256 u = pick8(bf, u3, pc);
    const __m256 t = pick8(bf, pc, _mm256_sub_ps(pc, k.D));
    const __m256 q = _mm256_sub_ps(_mm256_mul_ps(_mm256_mul_ps(k.SA, u), u),
                                   _mm256_mul_ps(_mm256_mul_ps(k.SB, t), t));
    const __m256 v4 = _mm256_add_ps(k.G, _mm256_mul_ps(q, k.inv_d));
    const __m256 v3 = _mm256_sub_ps(k.G, _mm256_mul_ps(_mm256_add_ps(q, k.G), k.inv_d));
    // 0 1 0 and 1 1 1: g - (X (1 - d) (2 (p - c) + 1 - d) + g) / d, X = A or B.
    const __m256 s = _mm256_sub_ps(_mm256_add_ps(_mm256_mul_ps(two, pc), _mm256_set1_ps(1.0f)), k.D);
    const __m256 r = _mm256_add_ps(_mm256_mul_ps(pick8(bf, k.B1d, k.A1d), s), k.G);
    const __m256 v27 = _mm256_sub_ps(k.G, _mm256_mul_ps(r, k.inv_d));
    return pick8(wf, pick8(w_ab, v3, v27), v4);
  }
  // 1 0 0: 2 (c - p) g / d + g; 0 1 1: 2 p g / d - g; 0 1 0: 2 c g / d - g;
  // 1 1 1: (2 c - 2) g / d + g.
  const __m256 c2 = _mm256_mul_ps(two, k.C);
  const __m256 num_w = pick8(w_ab, _mm256_mul_ps(two, p),
                             pick8(_mm256_castsi256_ps(a), _mm256_sub_ps(c2, two), c2));
  const __m256 num = pick8(wf, num_w, _mm256_mul_ps(two, _mm256_sub_ps(k.C, p)));
  const __m256 x = _mm256_mul_ps(_mm256_mul_ps(num, k.G), k.inv_d);
  const __m256 plus = _mm256_or_ps(_mm256_andnot_ps(wf, _mm256_castsi256_ps(_mm256_set1_epi32(-1))),
                                   _mm256_andnot_ps(w_ab, _mm256_castsi256_ps(a)));
  return pick8(plus, _mm256_add_ps(x, k.G), _mm256_sub_ps(x, k.G));
}

// Saw/triangle in the lanes of `saw` and pulse in those of `pulse` (kSaw,
// kPulse: some lane has the wave), as interval_half in the 128-bit code,
// in three passes without a branch per sample (a crossing in some lane
// comes at random and would be mispredicted): the values within the
// falling or rising part into `v` while the crossing samples are listed,
// then the crossing values of the listed samples, then the combine into
// the buffer.
template <bool kSaw, bool kPulse, int kMix>
KV_AVX2 void interval8(Oscillator* const* o, int saw, int pulse, float* buf, int n) {
  const int bits = saw | pulse;
  const Setup8 s = setup8(o, bits);
  IntervalLanes iv;
  interval_lanes_setup(&iv, o, bits, kLanes);
  const __m256 G = _mm256_load_ps(s.g), NG = _mm256_load_ps(iv.neg_g), C = _mm256_load_ps(iv.c);
  const __m256 D = _mm256_load_ps(iv.d), SA = _mm256_load_ps(iv.A), SB = _mm256_load_ps(iv.B);
  const __m256 ring = mask8(s.ring), mine = mask8(bits), is_pulse = mask8(pulse);
  const __m256i may_cross = _mm256_castps_si256(mask8(iv.crossing));
  // Unsigned comparisons as signed ones on values offset by 2^31.
  const __m256i sign = _mm256_set1_epi32(INT32_MIN);
  const __m256i INC = load8(s.inc), BRK = load8(iv.brk);
  const __m256i inc_s = _mm256_xor_si256(INC, sign), brk_s = _mm256_xor_si256(BRK, sign);
  __m256i P = load8(s.phase);
  __m256i P_s = _mm256_xor_si256(P, sign);
  // The phase past the break point, offset by 2^31 as well.
  __m256i past_s = _mm256_xor_si256(_mm256_sub_epi32(P, BRK), sign);
  alignas(32) float v[kSynthMaxBlock][kLanes];
  alignas(32) uint32_t cross_phase[kSynthMaxBlock][kLanes];
  int cross_at[kSynthMaxBlock];
  int crossings = 0;
  for (int i = 0; i < n; ++i) {
    const __m256i b = less8(P_s, brk_s);
    const __m256 bf = _mm256_castsi256_ps(b);
    __m256 x;
    if (kSaw) {
      const __m256 p = unit8(P);
      const __m256 X = pick8(bf, SB, SA);
      const __m256 t = _mm256_sub_ps(_mm256_mul_ps(_mm256_set1_ps(2.0f), _mm256_sub_ps(p, C)), D);
      x = _mm256_add_ps(G, _mm256_mul_ps(X, t));
      if (kPulse) x = pick8(is_pulse, pick8(bf, G, NG), x);
    } else {
      x = pick8(bf, G, NG);
    }
    _mm256_store_ps(v[i], x);
    // The interval (P - inc, P] crosses the cycle boundary (W: P < inc) or
    // the break point (P - brk < inc): cases 0 1 0, 0 1 1, 1 1 1 and 1 0 0.
    // (1 1 0 and 0 0 1 cannot occur.)
    const __m256i cross = _mm256_and_si256(may_cross, _mm256_or_si256(less8(P_s, inc_s), less8(past_s, inc_s)));
    store8(cross_phase[crossings], P);
    cross_at[crossings] = i;
    crossings += !_mm256_testz_si256(cross, cross);
    P = _mm256_add_epi32(P, INC);
    P_s = _mm256_add_epi32(P_s, INC);
    past_s = _mm256_add_epi32(past_s, INC);
  }
  store_phase8(o, bits, P);
  Cross8 k;
  k.G = G, k.C = C, k.D = D, k.SA = SA, k.SB = SB;
  k.inv_d = _mm256_div_ps(_mm256_set1_ps(1.0f), D);
  const __m256 one_d = _mm256_sub_ps(_mm256_set1_ps(1.0f), D);
  k.A1d = _mm256_mul_ps(SA, one_d);
  k.B1d = _mm256_mul_ps(SB, one_d);
  for (int j = 0; j < crossings; ++j) {
    const __m256i ph = load8(cross_phase[j]);
    const __m256i ph_s = _mm256_xor_si256(ph, sign);
    const __m256i a = less8(_mm256_sub_epi32(ph_s, INC), brk_s);
    const __m256i wrap = less8(ph_s, inc_s);
    const __m256i b = less8(ph_s, brk_s);
    const __m256i cross = _mm256_and_si256(
        may_cross,
        _mm256_or_si256(_mm256_and_si256(b, wrap), _mm256_andnot_si256(b, _mm256_xor_si256(a, wrap))));
    __m256 x;
    if (kSaw) {
      x = cross_value8<true>(k, ph, a, wrap, b);
      if (kPulse) x = pick8(is_pulse, cross_value8<false>(k, ph, a, wrap, b), x);
    } else {
      x = cross_value8<false>(k, ph, a, wrap, b);
    }
    float* row = v[cross_at[j]];
    _mm256_store_ps(row, pick8(_mm256_castsi256_ps(cross), x, _mm256_load_ps(row)));
  }
  for (int i = 0; i < n; ++i) combine_add8<kMix>(buf + kLanes * i, _mm256_load_ps(v[i]), ring, mine);
}

// sine_poly, operation for operation.
KV_AVX2 inline __m256 sine_poly8(__m256 y) {
  const __m256 y2 = _mm256_mul_ps(y, y);
  __m256 t = _mm256_add_ps(_mm256_set1_ps(0.0083143f), _mm256_mul_ps(y2, _mm256_set1_ps(-0.00018542f)));
  t = _mm256_add_ps(_mm256_set1_ps(-0.16666f), _mm256_mul_ps(y2, t));
  return _mm256_mul_ps(y, _mm256_add_ps(_mm256_set1_ps(1.0f), _mm256_mul_ps(y2, t)));
}

// Sine of the integer phase, as synth_sine_phase.
template <int kMix>
KV_AVX2 void sine8(Oscillator* const* o, int bits, float* buf, int n) {
  const Setup8 s = setup8(o, bits);
  const __m256 G = _mm256_load_ps(s.g);
  const __m256 ring = mask8(s.ring), mine = mask8(bits);
  const __m256i INC = load8(s.inc), quarter = _mm256_set1_epi32(0x40000000);
  __m256i P = load8(s.phase);
  for (int i = 0; i < n; ++i) {
    __m256i q = _mm256_add_epi32(P, quarter);
    q = _mm256_xor_si256(q, _mm256_srai_epi32(q, 31));
    const __m256 t = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(q, 8)), _mm256_set1_ps(1.0f / 8388608.0f));
    const __m256 x = _mm256_add_ps(_mm256_set1_ps(1.0f), t);
    const __m256 y = _mm256_sub_ps(_mm256_mul_ps(_mm256_set1_ps(kSinePi), x), _mm256_set1_ps(kSineThreeHalfPi));
    combine_add8<kMix>(buf + kLanes * i, _mm256_mul_ps(G, sine_poly8(y)), ring, mine);
    P = _mm256_add_epi32(P, INC);
  }
  store_phase8(o, bits, P);
}

// x modulo 2 pi for 0 <= x < 2^24 * 2 pi, in double as synth_sine does it:
// the quotient has at most 24 bits, so it truncates exactly through 32-bit
// integers, and the remainder is exact.
KV_AVX2 inline __m256d reduce_two_pi4(__m256d x) {
  const __m256d y = _mm256_set1_pd(static_cast<double>(kSineTwoPi));
  const __m256d q = _mm256_mul_pd(x, _mm256_set1_pd(1.0 / static_cast<double>(kSineTwoPi)));
  const __m256d r = _mm256_sub_pd(x, _mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_cvttpd_epi32(q)), y));
  const __m256d adjusted = _mm256_blendv_pd(r, _mm256_sub_pd(r, y), _mm256_cmp_pd(r, y, _CMP_GE_OQ));
  return _mm256_blendv_pd(adjusted, _mm256_add_pd(r, y), _mm256_cmp_pd(r, _mm256_setzero_pd(), _CMP_LT_OQ));
}

// Phase modulation by the buffer's content, as render_phase_mod; synth_sine
// in each lane for |x| < 2^24 * 2 pi, the scalar routine for the lanes
// beyond (and inf and nan).
template <int kMix>
KV_AVX2 void phase_mod8(Oscillator* const* o, int bits, float* buf, int n) {
  const Setup8 s = setup8(o, bits);
  const __m256 G = _mm256_load_ps(s.g);
  const __m256 ring = mask8(s.ring), mine = mask8(bits);
  const __m256i INC = load8(s.inc);
  const __m256 sign = _mm256_castsi256_ps(_mm256_set1_epi32(INT32_MIN));
  const __m256 two_pi = _mm256_set1_ps(kSineTwoPi);
  __m256i P = load8(s.phase);
  for (int i = 0; i < n; ++i) {
    float* p = buf + kLanes * i;
    const __m256 m = _mm256_loadu_ps(p);
    const __m256 x = _mm256_mul_ps(
        two_pi, _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(2.0f), m), _mm256_set1_ps(1.0f)), unit8(P)));
    const __m256 ax = _mm256_andnot_ps(sign, x);
    const int far = _mm256_movemask_ps(_mm256_cmp_ps(ax, _mm256_set1_ps(16777216.0f * kSineTwoPi), _CMP_NLT_UQ)) & bits;
    const __m256d r0 = reduce_two_pi4(_mm256_cvtps_pd(_mm256_castps256_ps128(ax)));
    const __m256d r1 = reduce_two_pi4(_mm256_cvtps_pd(_mm256_extractf128_ps(ax, 1)));
    __m256 r = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(r0)), _mm256_cvtpd_ps(r1), 1);
    r = _mm256_or_ps(r, _mm256_and_ps(sign, x));  // the remainder takes x's sign
    r = pick8(_mm256_cmp_ps(r, _mm256_setzero_ps(), _CMP_LT_OQ), _mm256_add_ps(r, two_pi), r);
    const __m256 folded = pick8(_mm256_cmp_ps(r, _mm256_set1_ps(kSineThreeHalfPi), _CMP_LE_OQ),
                                _mm256_sub_ps(_mm256_set1_ps(kSinePi), r), _mm256_sub_ps(r, two_pi));
    const __m256 y = pick8(_mm256_cmp_ps(r, _mm256_set1_ps(kSineHalfPi), _CMP_LE_OQ), r, folded);
    __m256 v = _mm256_mul_ps(G, sine_poly8(y));
    if (far) {
      alignas(32) float vv[kLanes], xx[kLanes];
      _mm256_store_ps(vv, v);
      _mm256_store_ps(xx, x);
      for (int l = 0; l < kLanes; ++l) {
        if (far >> l & 1) vv[l] = s.g[l] * synth_sine(xx[l]);
      }
      v = _mm256_load_ps(vv);
    }
    // v, or buf * v in the ring lanes.
    if (kMix == kMixAll) {
      _mm256_storeu_ps(p, v);
    } else {
      const __m256 w = kMix == kMixRing ? pick8(ring, _mm256_mul_ps(m, v), v) : v;
      _mm256_storeu_ps(p, pick8(mine, w, m));
    }
    P = _mm256_add_epi32(P, INC);
  }
  store_phase8(o, bits, P);
}

// Filtered noise, as render_noise in the scalar oscillator: the generator
// state and the filter of the lanes whose bit is set in `bits`.
struct Noise8 {
  __m256i state;
  __m256 low, band, G, F, R;
};

KV_AVX2 Noise8 noise_load8(Oscillator* const* o, int bits) {
  alignas(32) uint32_t st[kLanes] = {};
  alignas(32) float g[kLanes] = {}, f[kLanes] = {}, r[kLanes] = {}, lo[kLanes] = {}, bd[kLanes] = {};
  for (int l = 0; l < kLanes; ++l) {
    if (!(bits >> l & 1)) continue;
    st[l] = o[l]->random;
    g[l] = o[l]->volume;
    f[l] = o[l]->noise_freq;
    r[l] = o[l]->noise_damp;
    lo[l] = o[l]->noise_low;
    bd[l] = o[l]->noise_band;
  }
  return Noise8{load8(st), _mm256_load_ps(lo), _mm256_load_ps(bd), _mm256_load_ps(g), _mm256_load_ps(f),
                _mm256_load_ps(r)};
}

KV_AVX2 void noise_store8(const Noise8& z, Oscillator* const* o, int bits) {
  alignas(32) uint32_t st[kLanes];
  alignas(32) float lo[kLanes], bd[kLanes];
  store8(st, z.state);
  _mm256_store_ps(lo, z.low);
  _mm256_store_ps(bd, z.band);
  for (int l = 0; l < kLanes; ++l) {
    if (!(bits >> l & 1)) continue;
    o[l]->random = st[l];
    o[l]->noise_low = lo[l];
    o[l]->noise_band = bd[l];
  }
}

// One sample: the next generator value through the filter.
KV_AVX2 inline __m256 noise_step8(Noise8& z) {
  z.state = _mm256_add_epi32(_mm256_mullo_epi32(z.state, _mm256_set1_epi32(0x0BB38435)),
                             _mm256_set1_epi32(0x3619636B));
  const __m256 u = unit8(z.state);
  const __m256 w = _mm256_sub_ps(_mm256_mul_ps(_mm256_set1_ps(2.0f), _mm256_add_ps(_mm256_set1_ps(1.0f), u)),
                                 _mm256_set1_ps(3.0f));
  z.low = _mm256_add_ps(z.low, _mm256_mul_ps(z.F, z.band));
  const __m256 high = _mm256_sub_ps(_mm256_sub_ps(w, _mm256_mul_ps(z.R, z.band)), z.low);
  z.band = _mm256_add_ps(z.band, _mm256_mul_ps(z.F, high));
  return _mm256_mul_ps(z.G, _mm256_add_ps(z.band, _mm256_mul_ps(z.R, _mm256_add_ps(z.low, high))));
}

int ring_bits8(Oscillator* const* o, int bits) {
  int ring = 0;
  for (int l = 0; l < kLanes; ++l) {
    if (bits >> l & 1 && o[l]->ring & 1) ring |= 1 << l;
  }
  return ring;
}

// The noise lanes of one oscillator, combined into the buffer as they come.
// The filter is a recurrence in each lane; in one register the eight
// lanes' chains cost half the instructions of two 128-bit halves.
template <int kMix>
KV_AVX2 void noise8(Oscillator* const* o, int bits, float* buf, int n) {
  Noise8 z = noise_load8(o, bits);
  const __m256 ring = mask8(ring_bits8(o, bits)), mine = mask8(bits);
  for (int i = 0; i < n; ++i) combine_add8<kMix>(buf + kLanes * i, noise_step8(z), ring, mine);
  noise_store8(z, o, bits);
}

// The noise values of kSlots oscillators, v[k][kLanes * i + l] for lane l
// of oscillator k: their recurrences are independent and run side by side
// (one alone is bound by the latency of its chain).
template <int kSlots>
KV_AVX2 void noise_values8(Oscillator* const* const* o, const int* bits, float* const* v, int n) {
  Noise8 z[kSlots];
  for (int k = 0; k < kSlots; ++k) z[k] = noise_load8(o[k], bits[k]);
  for (int i = 0; i < n; ++i) {
    for (int k = 0; k < kSlots; ++k) _mm256_store_ps(v[k] + kLanes * i, noise_step8(z[k]));
  }
  for (int k = 0; k < kSlots; ++k) noise_store8(z[k], o[k], bits[k]);
}

template <int kMix>
KV_AVX2 void combine8(const float* v, int ring_bits, int bits, float* buf, int n) {
  const __m256 ring = mask8(ring_bits), mine = mask8(bits);
  for (int i = 0; i < n; ++i) combine_add8<kMix>(buf + kLanes * i, _mm256_load_ps(v + kLanes * i), ring, mine);
}

int mix_of(Oscillator* const* o, int bits) {
  for (int l = 0; l < kLanes; ++l) {
    if (bits >> l & 1 && o[l]->ring & 1) return kMixRing;
  }
  return bits == (1 << kLanes) - 1 ? kMixAll : kMixSome;
}

// Runs f(std::integral_constant<int, mix>) for the mix of the lanes.
template <typename F>
void with_mix(Oscillator* const* o, int bits, F f) {
  switch (mix_of(o, bits)) {
    case kMixAll: f(std::integral_constant<int, kMixAll>{}); break;
    case kMixSome: f(std::integral_constant<int, kMixSome>{}); break;
    default: f(std::integral_constant<int, kMixRing>{}); break;
  }
}

bool cpu_has_avx2() {
  __builtin_cpu_init();  // may run before the library's own start-up code
  return __builtin_cpu_supports("avx2");
}

bool g_avx2 = cpu_has_avx2();

}  // namespace

bool osc_lanes_avx2_available() { return cpu_has_avx2(); }
bool osc_lanes_avx2() { return g_avx2; }
void osc_lanes_use_avx2(bool on) { g_avx2 = on && osc_lanes_avx2_available(); }

void osc_interval_lanes_avx2(Oscillator* const* o, int saw, int pulse, float* buf, int n) {
  with_mix(o, saw | pulse, [&](auto mix) {
    if (!pulse) interval8<true, false, decltype(mix)::value>(o, saw, pulse, buf, n);
    else if (!saw) interval8<false, true, decltype(mix)::value>(o, saw, pulse, buf, n);
    else interval8<true, true, decltype(mix)::value>(o, saw, pulse, buf, n);
  });
}
void osc_sine_lanes_avx2(Oscillator* const* o, int bits, float* buf, int n) {
  with_mix(o, bits, [&](auto mix) { sine8<decltype(mix)::value>(o, bits, buf, n); });
}
void osc_phase_mod_lanes_avx2(Oscillator* const* o, int bits, float* buf, int n) {
  with_mix(o, bits, [&](auto mix) { phase_mod8<decltype(mix)::value>(o, bits, buf, n); });
}
void osc_noise_lanes_avx2(Oscillator* const* o, int bits, float* buf, int n) {
  with_mix(o, bits, [&](auto mix) { noise8<decltype(mix)::value>(o, bits, buf, n); });
}
void osc_noise_values_avx2(Oscillator* const* const* o, const int* bits, int slots, float* const* v, int n) {
  switch (slots) {
    case 1: noise_values8<1>(o, bits, v, n); break;
    case 2: noise_values8<2>(o, bits, v, n); break;
    default: noise_values8<3>(o, bits, v, n); break;
  }
}
void osc_combine_lanes_avx2(Oscillator* const* o, int bits, const float* v, float* buf, int n) {
  with_mix(o, bits, [&](auto mix) { combine8<decltype(mix)::value>(v, ring_bits8(o, bits), bits, buf, n); });
}

#else

bool osc_lanes_avx2_available() { return false; }
bool osc_lanes_avx2() { return false; }
void osc_lanes_use_avx2(bool) {}
void osc_interval_lanes_avx2(Oscillator* const*, int, int, float*, int) {}
void osc_sine_lanes_avx2(Oscillator* const*, int, float*, int) {}
void osc_noise_lanes_avx2(Oscillator* const*, int, float*, int) {}
void osc_phase_mod_lanes_avx2(Oscillator* const*, int, float*, int) {}
void osc_noise_values_avx2(Oscillator* const* const*, const int*, int, float* const*, int) {}
void osc_combine_lanes_avx2(Oscillator* const*, int, const float*, float*, int) {}

#endif
