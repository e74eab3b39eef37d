#include "synth/osc_lanes.h"

#include <type_traits>

#include "synth/lanes.h"
#include "synth/osc_lanes_avx.h"
#include "synth/interval_lanes.h"
#include "synth/osc_kernel.h"
#include "synth/sine.h"
#include "synth/sine_kernel.h"
#include "synth/synth.h"

namespace {

// One lane through the scalar oscillator: the lane is copied out, rendered
// and copied back.
void render_column(Oscillator* o, float* buf, int lane, int n, const float* aux_a,
                   const float* aux_b) {
  float col[kSynthMaxBlock];
  for (int i = 0; i < n; ++i) col[i] = buf[kLanes * i + lane];
  osc_render(o, col, n, aux_a, aux_b);
  for (int i = 0; i < n; ++i) buf[kLanes * i + lane] = col[i];
}

#if KV_LANES_SSE2

// Four lanes of one half of the lane buffer: `o[l]` is the oscillator of
// lane l, used where bit l of `bits` is set.
struct Half {
  Oscillator* const* o;
  int bits;
  float* buf;  // lane 0 of the half, sample i at buf[kLanes * i]
  int n;
};

inline __m128 mask_of(int bits) { return lane_mask(bits).v; }
inline __m128 pick(__m128 m, __m128 a, __m128 b) {
  return _mm_or_ps(_mm_and_ps(m, a), _mm_andnot_ps(m, b));
}
// synth_unit in each lane: (x >> 9) has at most 23 bits, so it converts
// exactly, as in the scalar code.
inline __m128 unit(__m128i x) {
  return _mm_mul_ps(_mm_cvtepi32_ps(_mm_srli_epi32(x, 9)), _mm_set1_ps(1.0f / 8388608.0f));
}
inline __m128i load_u32(const uint32_t* p) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(p));
}
inline void store_u32(uint32_t* p, __m128i x) { _mm_store_si128(reinterpret_cast<__m128i*>(p), x); }

// Modes 1..4: buf + v, or buf * v in the ring lanes; lanes outside `mine`
// keep their value. kPlain: every lane is in `mine` and none rings.
template <bool kPlain>
inline void combine_add(float* p, __m128 v, __m128 ring, __m128 mine) {
  const __m128 x = _mm_loadu_ps(p);
  if (kPlain) {
    _mm_storeu_ps(p, _mm_add_ps(x, v));
    return;
  }
  const __m128 y = pick(ring, _mm_mul_ps(x, v), _mm_add_ps(x, v));
  _mm_storeu_ps(p, pick(mine, y, x));
}
// Modes 5..7: v, or buf * v in the ring lanes.
inline void combine_replace(float* p, __m128 x, __m128 v, __m128 ring, __m128 mine) {
  const __m128 y = pick(ring, _mm_mul_ps(x, v), v);
  _mm_storeu_ps(p, pick(mine, y, x));
}

struct LaneSetup {
  alignas(16) uint32_t phase[kLane4] = {};
  alignas(16) uint32_t inc[kLane4] = {};
  alignas(16) float g[kLane4] = {};
  int ring = 0;
};

LaneSetup lane_setup(const Half& h) {
  LaneSetup s;
  for (int l = 0; l < kLane4; ++l) {
    if (!(h.bits >> l & 1)) continue;
    s.phase[l] = h.o[l]->phase;
    s.inc[l] = h.o[l]->increment;
    s.g[l] = h.o[l]->volume;
    if (h.o[l]->ring & 1) s.ring |= 1 << l;
  }
  return s;
}

void store_phase(const Half& h, __m128i P) {
  alignas(16) uint32_t ph[kLane4];
  store_u32(ph, P);
  for (int l = 0; l < kLane4; ++l) {
    if (h.bits >> l & 1) h.o[l]->phase = ph[l];
  }
}

// Runs loop(std::true_type) when every lane of the half is in the mode and
// none rings (the buffer takes a plain sum), loop(std::false_type) otherwise.
template <typename Loop>
void run_loop(const LaneSetup& s, const Half& h, Loop loop) {
  if (s.ring == 0 && h.bits == 15) {
    loop(std::true_type{});
  } else {
    loop(std::false_type{});
  }
}

// Saw/triangle (kSaw) or pulse. The cases within the falling or the rising
// part (and the d = 0 lanes, whose value is always one of those) are
// computed in all lanes at once; a lane whose interval crosses the break
// point or the cycle boundary gets the scalar value instead.
template <bool kSaw>
void interval_half(const Half& h) {
  const LaneSetup s = lane_setup(h);
  IntervalLanes iv;
  interval_lanes_setup(&iv, h.o, h.bits, kLane4);
  const __m128 G = _mm_load_ps(s.g), NG = _mm_load_ps(iv.neg_g), C = _mm_load_ps(iv.c);
  const __m128 D = _mm_load_ps(iv.d), SA = _mm_load_ps(iv.A), SB = _mm_load_ps(iv.B);
  const __m128 ring = mask_of(s.ring), mine = mask_of(h.bits);
  const __m128i may_cross = _mm_castps_si128(mask_of(iv.crossing));
  // Unsigned comparisons as signed ones on values offset by 2^31: the
  // phase is kept in both forms.
  const __m128i sign = _mm_set1_epi32(INT32_MIN);
  const __m128i INC = load_u32(s.inc);
  const __m128i inc_s = _mm_xor_si128(INC, sign), brk_s = _mm_xor_si128(load_u32(iv.brk), sign);
  __m128i P = load_u32(s.phase);
  __m128i P_s = _mm_xor_si128(P, sign);
  auto loop = [&](auto plain) {
    for (int i = 0; i < h.n; ++i) {
      const __m128i a = _mm_cmplt_epi32(_mm_sub_epi32(P_s, INC), brk_s);
      const __m128i wrap = _mm_cmplt_epi32(P_s, inc_s);
      const __m128i b = _mm_cmplt_epi32(P_s, brk_s);
      const __m128 bf = _mm_castsi128_ps(b);
      __m128 v;
      if (kSaw) {
        const __m128 p = unit(P);
        const __m128 X = pick(bf, SB, SA);
        const __m128 t = _mm_sub_ps(_mm_mul_ps(_mm_set1_ps(2.0f), _mm_sub_ps(p, C)), D);
        v = _mm_add_ps(G, _mm_mul_ps(X, t));
      } else {
        v = pick(bf, G, NG);
      }
      // Crossing cases: b with W (0 1 1, 1 1 1), or not b with a != W
      // (0 1 0, 1 0 0).
      const __m128i cross = _mm_and_si128(
          may_cross, _mm_or_si128(_mm_and_si128(b, wrap), _mm_andnot_si128(b, _mm_xor_si128(a, wrap))));
      int m = _mm_movemask_ps(_mm_castsi128_ps(cross));
      if (m) {
        alignas(16) float vv[kLane4];
        alignas(16) uint32_t ph[kLane4];
        _mm_store_ps(vv, v);
        store_u32(ph, P);
        interval_lanes_cross<kSaw>(iv, s.inc, ph, m, vv);
        v = _mm_load_ps(vv);
      }
      combine_add<decltype(plain)::value>(h.buf + kLanes * i, v, ring, mine);
      P = _mm_add_epi32(P, INC);
      P_s = _mm_add_epi32(P_s, INC);
    }
  };
  run_loop(s, h, loop);
  store_phase(h, P);
}

// Sine of the integer phase, as synth_sine_phase.
void sine_half(const Half& h) {
  const LaneSetup s = lane_setup(h);
  const Lane4 G(_mm_load_ps(s.g));
  const __m128 ring = mask_of(s.ring), mine = mask_of(h.bits);
  const __m128i INC = load_u32(s.inc), quarter = _mm_set1_epi32(0x40000000);
  __m128i P = load_u32(s.phase);
  auto loop = [&](auto plain) {
    for (int i = 0; i < h.n; ++i) {
      __m128i q = _mm_add_epi32(P, quarter);
      q = _mm_xor_si128(q, _mm_srai_epi32(q, 31));
      const Lane4 t(_mm_mul_ps(_mm_cvtepi32_ps(_mm_srli_epi32(q, 8)), _mm_set1_ps(1.0f / 8388608.0f)));
      const Lane4 x = Lane4(1.0f) + t;
      const Lane4 y = Lane4(kSinePi) * x - Lane4(kSineThreeHalfPi);
      combine_add<decltype(plain)::value>(h.buf + kLanes * i, (G * sine_poly(y)).v, ring, mine);
      P = _mm_add_epi32(P, INC);
    }
  };
  run_loop(s, h, loop);
  store_phase(h, P);
}

// state * 0x0BB38435 + 0x3619636B modulo 2^32 in each lane (SSE2 has no
// 32-bit low multiply: even and odd lanes through the 64-bit one).
inline __m128i noise_step(__m128i x) {
  const __m128i k = _mm_set1_epi32(0x0BB38435);
  const __m128i even = _mm_mul_epu32(x, k);
  const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(x, 32), k);
  const __m128i prod = _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                                          _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
  return _mm_add_epi32(prod, _mm_set1_epi32(0x3619636B));
}

// Filtered noise, as render_noise in the scalar oscillator, in all kLanes
// lanes at once: the filter is a recurrence, and the two halves' chains run
// alongside each other. `bits` selects the noise lanes of the group.
void noise_lanes(Oscillator* const* osc, int bits, float* buf, int n) {
  alignas(16) uint32_t st[kLanes] = {};
  alignas(16) float g[kLanes] = {}, f[kLanes] = {}, r[kLanes] = {}, lo[kLanes] = {}, bd[kLanes] = {};
  int ring_bits = 0;
  for (int l = 0; l < kLanes; ++l) {
    if (!(bits >> l & 1)) continue;
    const Oscillator& o = *osc[l];
    st[l] = o.random;
    g[l] = o.volume;
    f[l] = o.noise_freq;
    r[l] = o.noise_damp;
    lo[l] = o.noise_low;
    bd[l] = o.noise_band;
    if (o.ring & 1) ring_bits |= 1 << l;
  }
  const Lanes G = lanes_load(g), F = lanes_load(f), R = lanes_load(r);
  const Lanes ring = lanes_mask(ring_bits), mine = lanes_mask(bits);
  __m128i state[2] = {load_u32(st), load_u32(st + kLane4)};
  Lanes low = lanes_load(lo), band = lanes_load(bd);
  for (int i = 0; i < n; ++i) {
    state[0] = noise_step(state[0]);
    state[1] = noise_step(state[1]);
    const Lanes u(Lane4(unit(state[0])), Lane4(unit(state[1])));
    const Lanes w = Lanes(2.0f) * (Lanes(1.0f) + u) - Lanes(3.0f);
    low = low + F * band;
    const Lanes high = w - R * band - low;
    band = band + F * high;
    const Lanes v = G * (band + R * (low + high));
    float* p = buf + kLanes * i;
    const Lanes x = lanes_load(p);
    lanes_store(p, lanes_select(mine, lanes_select(ring, x * v, x + v), x));
  }
  store_u32(st, state[0]);
  store_u32(st + kLane4, state[1]);
  lanes_store(lo, low);
  lanes_store(bd, band);
  for (int l = 0; l < kLanes; ++l) {
    if (!(bits >> l & 1)) continue;
    osc[l]->random = st[l];
    osc[l]->noise_low = lo[l];
    osc[l]->noise_band = bd[l];
  }
}

// x modulo 2 pi for 0 <= x < 2^24 * 2 pi, in double as synth_sine does it:
// the quotient has at most 24 bits, so it truncates exactly through 32-bit
// integers, and the remainder is exact.
inline __m128d reduce_two_pi(__m128d x) {
  const __m128d y = _mm_set1_pd(static_cast<double>(kSineTwoPi));
  const __m128d k = _mm_cvtepi32_pd(_mm_cvttpd_epi32(_mm_mul_pd(x, _mm_set1_pd(1.0 / static_cast<double>(kSineTwoPi)))));
  const __m128d r = _mm_sub_pd(x, _mm_mul_pd(k, y));
  const __m128d below_zero = _mm_cmplt_pd(r, _mm_setzero_pd());
  const __m128d past = _mm_cmpge_pd(r, y);
  const __m128d up = _mm_add_pd(r, y), down = _mm_sub_pd(r, y);
  const __m128d adjusted = _mm_or_pd(_mm_and_pd(past, down), _mm_andnot_pd(past, r));
  return _mm_or_pd(_mm_and_pd(below_zero, up), _mm_andnot_pd(below_zero, adjusted));
}

// synth_sine in each lane for |x| < 2^24 * 2 pi; the lanes beyond that (and
// inf and nan) are set in `*out_of_range` for the scalar routine.
inline Lane4 sine_lanes(__m128 x, int* out_of_range) {
  const __m128 sign = _mm_castsi128_ps(_mm_set1_epi32(INT32_MIN));
  const __m128 ax = _mm_andnot_ps(sign, x);
  *out_of_range = _mm_movemask_ps(_mm_cmpnlt_ps(ax, _mm_set1_ps(16777216.0f * kSineTwoPi)));
  const __m128d r0 = reduce_two_pi(_mm_cvtps_pd(ax));
  const __m128d r1 = reduce_two_pi(_mm_cvtps_pd(_mm_movehl_ps(ax, ax)));
  __m128 r = _mm_movelh_ps(_mm_cvtpd_ps(r0), _mm_cvtpd_ps(r1));
  r = _mm_or_ps(r, _mm_and_ps(sign, x));  // the remainder takes x's sign
  r = pick(_mm_cmplt_ps(r, _mm_setzero_ps()), _mm_add_ps(r, _mm_set1_ps(kSineTwoPi)), r);
  const __m128 folded = pick(_mm_cmple_ps(r, _mm_set1_ps(kSineThreeHalfPi)),
                             _mm_sub_ps(_mm_set1_ps(kSinePi), r), _mm_sub_ps(r, _mm_set1_ps(kSineTwoPi)));
  const __m128 y = pick(_mm_cmple_ps(r, _mm_set1_ps(kSineHalfPi)), r, folded);
  return sine_poly(Lane4(y));
}

// Phase modulation by the buffer's content, as render_phase_mod.
void phase_mod_half(const Half& h) {
  const LaneSetup s = lane_setup(h);
  const Lane4 G(_mm_load_ps(s.g));
  const __m128 ring = mask_of(s.ring), mine = mask_of(h.bits);
  const __m128i INC = load_u32(s.inc);
  __m128i P = load_u32(s.phase);
  for (int i = 0; i < h.n; ++i) {
    float* p = h.buf + kLanes * i;
    const __m128 m = _mm_loadu_ps(p);
    const Lane4 x = Lane4(kSineTwoPi) * (Lane4(2.0f) * Lane4(m) + Lane4(1.0f) + Lane4(unit(P)));
    int far = 0;
    Lane4 v = G * sine_lanes(x.v, &far);
    far &= h.bits;
    if (far) {
      alignas(16) float vv[kLane4], xx[kLane4];
      _mm_store_ps(vv, v.v);
      _mm_store_ps(xx, x.v);
      for (int l = 0; l < kLane4; ++l) {
        if (far >> l & 1) vv[l] = s.g[l] * synth_sine(xx[l]);
      }
      v = Lane4(_mm_load_ps(vv));
    }
    combine_replace(p, m, v.v, ring, mine);
    P = _mm_add_epi32(P, INC);
  }
  store_phase(h, P);
}

#endif  // KV_LANES_SSE2

}  // namespace

namespace {

// osc_render_lanes; with `skip_noise` the noise lanes are left alone.
void render_slot(Oscillator* const* osc, int count, float* buf, int n, const float* aux_a,
                 const float* aux_b, bool skip_noise) {
#if KV_LANES_SSE2
  int group[8] = {};
  for (int l = 0; l < count; ++l) group[osc[l]->mode & 7] |= 1 << l;
  const bool wide = osc_lanes_avx2();
  if (wide) {
    // Saw, pulse, sine, noise and phase modulation of the whole group in
    // 256-bit registers.
    if (group[kOscSaw] | group[kOscPulse]) osc_interval_lanes_avx2(osc, group[kOscSaw], group[kOscPulse], buf, n);
    if (group[kOscSine]) osc_sine_lanes_avx2(osc, group[kOscSine], buf, n);
    if (group[kOscNoise] && !skip_noise) osc_noise_lanes_avx2(osc, group[kOscNoise], buf, n);
    if (group[kOscPhaseMod]) osc_phase_mod_lanes_avx2(osc, group[kOscPhaseMod], buf, n);
    if (!(group[kOscAuxA] | group[kOscAuxB])) return;
  }
  for (int half = 0; half < kLanes; half += kLane4) {
    int by_mode[8];
    for (int m = 0; m < 8; ++m) by_mode[m] = group[m] >> half & 15;
    auto half_of = [&](int mode) { return Half{osc + half, by_mode[mode], buf + half, n}; };
    if (!wide) {
      if (by_mode[kOscSaw]) interval_half<true>(half_of(kOscSaw));
      if (by_mode[kOscPulse]) interval_half<false>(half_of(kOscPulse));
      if (by_mode[kOscSine]) sine_half(half_of(kOscSine));
      if (by_mode[kOscPhaseMod]) phase_mod_half(half_of(kOscPhaseMod));
    }
    for (int l = 0; l < kLane4; ++l) {
      if ((by_mode[kOscAuxA] | by_mode[kOscAuxB]) >> l & 1)
        render_column(osc[half + l], buf, half + l, n, aux_a, aux_b);
    }
  }
  if (!wide && group[kOscNoise] && !skip_noise) noise_lanes(osc, group[kOscNoise], buf, n);
#else
  (void)skip_noise;
  for (int l = 0; l < count; ++l) render_column(osc[l], buf, l, n, aux_a, aux_b);
#endif
}

int noise_bits(Oscillator* const* osc, int count) {
  int bits = 0;
  for (int l = 0; l < count; ++l) {
    if ((osc[l]->mode & 7) == kOscNoise) bits |= 1 << l;
  }
  return bits;
}

}  // namespace

void osc_render_lanes(Oscillator* const* osc, int count, float* buf, int n, const float* aux_a,
                      const float* aux_b) {
  render_slot(osc, count, buf, n, aux_a, aux_b, false);
}

void osc_render_voice_lanes(Oscillator* const (*osc)[kLanes], int count, float* buf, int n,
                            const float* aux_a, const float* aux_b) {
  int bits[kVoiceOscs] = {};
  Oscillator* const* noisy[kVoiceOscs];
  float* values[kVoiceOscs];
  int slots = 0;
  if (osc_lanes_avx2()) {
    for (int k = 0; k < kVoiceOscs; ++k) {
      bits[k] = noise_bits(osc[k], count);
      if (bits[k]) noisy[slots++] = osc[k];
    }
  }
  if (slots < 2) {
    for (int k = 0; k < kVoiceOscs; ++k) osc_render_lanes(osc[k], count, buf, n, aux_a, aux_b);
    return;
  }
  // The noise of two or three oscillators: their values first, side by
  // side, then each oscillator's turn as in osc_render_lanes.
  alignas(32) float noise[kVoiceOscs][kLanes * kSynthMaxBlock];
  int noisy_bits[kVoiceOscs];
  for (int k = 0, j = 0; k < kVoiceOscs; ++k) {
    if (!bits[k]) continue;
    noisy_bits[j] = bits[k];
    values[j++] = noise[k];
  }
  osc_noise_values_avx2(noisy, noisy_bits, slots, values, n);
  for (int k = 0; k < kVoiceOscs; ++k) {
    render_slot(osc[k], count, buf, n, aux_a, aux_b, true);
    if (bits[k]) osc_combine_lanes_avx2(osc[k], bits[k], noise[k], buf, n);
  }
}
