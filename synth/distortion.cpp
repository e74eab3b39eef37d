#include "synth/distortion.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "synth/convert.h"
#include "synth/lanes.h"
#include "libm/kv_libm.h"

namespace {

// Rational arctangent approximations, stored as doubles and evaluated in
// single precision. The two numerator constants really differ in their
// digits; each form is used with its own.
constexpr float kHalfPi = static_cast<float>(1.5707963267948966);
constexpr float kNearNum = static_cast<float>(-0.431597974);
constexpr float kNearDen0 = static_cast<float>(0.05831938);
constexpr float kDen2 = static_cast<float>(0.76443945);
constexpr float kFarNum = static_cast<float>(0.43157974);
constexpr float kFarDen4 = static_cast<float>(0.05831938);

inline float clamp_unit(float v) { return v < -1.0f ? -1.0f : (v > 1.0f ? 1.0f : v); }

// Bit crusher on one sample, in integers. The quantised value is bounded
// before the multiplication by the step so that no input, however loud,
// wraps the 32-bit product: the result saturates instead.
inline float crush(float x, float scale, int step, int mask) {
  float q = std::nearbyint(x * scale);
  q = std::fmin(std::fmax(q, -32767.0f), 32767.0f);  // also maps NaN to a bound
  int64_t v = static_cast<int64_t>(q) * step;
  if (v > 32767) v = 32767;
  if (v < -32767) v = -32767;
  const int32_t r = static_cast<int32_t>(v) ^ mask;
  return static_cast<float>(r) / 32768.0f;
}

void setup_filter(Filter* f, float mode, float p1, float p2, float rate_ratio) {
  const float params[3] = {mode, p1, p2};
  filter_setup(f, params, rate_ratio);
}

}  // namespace

float distortion_curve(float x) {
  uint32_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  const float s = (bits >> 31) ? -1.0f : 1.0f;
  const float a = std::fabs(x);
  const float a2 = a * a;
  if (((bits >> 23) & 0xFFu) == 127u) {  // 1 <= a < 2
    return s * (kHalfPi + a * (kNearNum - a2) / (kNearDen0 + kDen2 * a2 + a2 * a2));
  }
  // Below 1 and also from 2 upwards: past 2 the curve folds loud peaks back.
  return s * (a * (1.0f + kFarNum * a2) / (1.0f + kDen2 * a2 + kFarDen4 * (a2 * a2)));
}

void distortion_reset(Distortion* d) {
  d->hold_phase = 0;
  d->held_left = 0.0f;
  d->held_right = 0.0f;
  filter_reset(&d->filter_a);
  filter_reset(&d->filter_b);
}

void distortion_setup(Distortion* d, const float* params, float rate_ratio) {
  d->mode = synth_round(params[0]) & 15;
  const float g_in = kvm::exp2f((params[1] - 32.0f) / 16.0f);
  const float p1 = params[2];
  const float p2 = params[3];
  d->input_gain = g_in;
  switch (d->mode) {
    case kDistOff:
      break;
    case kDistOverdrive:
      d->output_gain = (p1 / 128.0f) / kvm::atanf(g_in);
      d->offset = (p2 - 64.0f) / 64.0f * g_in;
      break;
    case kDistClip:
      d->output_gain = p1 / 128.0f;
      d->offset = (p2 - 64.0f) / 64.0f * g_in;
      break;
    case kDistCrusher:
      d->crush_step = synth_round(256.0f * p1 + 1.0f);
      d->crush_scale = g_in * 32768.0f / (256.0f * p1 + 1.0f);
      d->crush_mask = synth_round(p2) * 512;
      break;
    case kDistDecimator:
      d->hold_rate = synth_fraction32(synth_curve(p1));
      break;
    default:
      if (d->mode <= kDistFilterLast) {
        const float fmode = static_cast<float>(d->mode - 4);
        setup_filter(&d->filter_a, fmode, p1, p2, rate_ratio);
        setup_filter(&d->filter_b, fmode, p1, p2, rate_ratio);
      }
      break;
  }
}

namespace {

#if KV_LANES_SSE2
// distortion_curve on four samples, both forms computed and the one the
// exponent picks kept: each lane gets the scalar function's operations.
inline __m128 curve4(__m128 x) {
  const __m128i bits = _mm_castps_si128(x);
  const __m128 sign = _mm_and_ps(x, _mm_castsi128_ps(_mm_set1_epi32(INT32_MIN)));
  const __m128 s = _mm_or_ps(_mm_set1_ps(1.0f), sign);  // +-1
  const __m128 a = _mm_andnot_ps(_mm_castsi128_ps(_mm_set1_epi32(INT32_MIN)), x);
  const __m128 a2 = _mm_mul_ps(a, a);
  const __m128 a4 = _mm_mul_ps(a2, a2);
  const __m128 den2a2 = _mm_mul_ps(_mm_set1_ps(kDen2), a2);
  const __m128 near_num = _mm_mul_ps(a, _mm_sub_ps(_mm_set1_ps(kNearNum), a2));
  const __m128 near_den = _mm_add_ps(_mm_add_ps(_mm_set1_ps(kNearDen0), den2a2), a4);
  const __m128 near = _mm_add_ps(_mm_set1_ps(kHalfPi), _mm_div_ps(near_num, near_den));
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 far_num = _mm_mul_ps(a, _mm_add_ps(one, _mm_mul_ps(_mm_set1_ps(kFarNum), a2)));
  const __m128 far_den = _mm_add_ps(_mm_add_ps(one, den2a2), _mm_mul_ps(_mm_set1_ps(kFarDen4), a4));
  const __m128 far = _mm_div_ps(far_num, far_den);
  const __m128i exponent = _mm_and_si128(_mm_srli_epi32(bits, 23), _mm_set1_epi32(0xFF));
  const __m128 pick_near = _mm_castsi128_ps(_mm_cmpeq_epi32(exponent, _mm_set1_epi32(127)));
  return _mm_mul_ps(s, _mm_or_ps(_mm_and_ps(pick_near, near), _mm_andnot_ps(pick_near, far)));
}
#endif

// Overdrive and clip, four samples at a time where SSE2 is there; returns
// how many samples it did (a multiple of four).
int render_samples4(int mode, float g, float og, float off, float* buf, int n) {
  int i = 0;
#if KV_LANES_SSE2
  const __m128 G = _mm_set1_ps(g), OG = _mm_set1_ps(og), OFF = _mm_set1_ps(off);
  if (mode == kDistOverdrive) {
    for (; i + 4 <= n; i += 4) {
      const __m128 x = _mm_add_ps(_mm_mul_ps(G, _mm_loadu_ps(buf + i)), OFF);
      _mm_storeu_ps(buf + i, _mm_mul_ps(OG, curve4(x)));
    }
  } else if (mode == kDistClip) {
    // min keeps a NaN (its second operand) and so does max: as clamp_unit.
    for (; i + 4 <= n; i += 4) {
      const __m128 x = _mm_add_ps(_mm_mul_ps(G, _mm_loadu_ps(buf + i)), OFF);
      const __m128 c = _mm_max_ps(_mm_set1_ps(-1.0f), _mm_min_ps(_mm_set1_ps(1.0f), x));
      _mm_storeu_ps(buf + i, _mm_mul_ps(OG, c));
    }
  }
#else
  (void)mode, (void)g, (void)og, (void)off, (void)buf, (void)n;
#endif
  return i;
}

}  // namespace

// Modes 0..3 are memoryless per sample: mono and stereo share this loop.
static void render_samples(const Distortion* d, float* buf, int n) {
  const float g = d->input_gain;
  const float og = d->output_gain;
  const float off = d->offset;
  switch (d->mode) {
    case kDistOverdrive:
      for (int i = render_samples4(d->mode, g, og, off, buf, n); i < n; ++i)
        buf[i] = og * distortion_curve(g * buf[i] + off);
      break;
    case kDistClip:
      for (int i = render_samples4(d->mode, g, og, off, buf, n); i < n; ++i)
        buf[i] = og * clamp_unit(g * buf[i] + off);
      break;
    case kDistCrusher:
      for (int i = 0; i < n; ++i) buf[i] = crush(buf[i], d->crush_scale, d->crush_step, d->crush_mask);
      break;
    default:
      break;
  }
}

void distortion_render_mono(Distortion* d, float* buf, int count) {
  if (d->mode == kDistDecimator) {
    uint32_t phase = d->hold_phase;
    float held = d->held_left;
    for (int i = 0; i < count; ++i) {
      const uint32_t next = phase + d->hold_rate;
      if (next < phase) held = buf[i];
      phase = next;
      buf[i] = held;
    }
    d->hold_phase = phase;
    d->held_left = held;
  } else if (d->mode >= kDistFilterFirst) {
    if (d->mode <= kDistFilterLast) {
      d->filter_a.step = 1;
      filter_render(&d->filter_a, buf, buf, count);
    }
  } else {
    render_samples(d, buf, count);
  }
}

void distortion_render_stereo(Distortion* d, float* buf, int pairs) {
  if (d->mode == kDistDecimator) {
    // One hold phase for both sides: they are sampled together.
    uint32_t phase = d->hold_phase;
    float hl = d->held_left, hr = d->held_right;
    for (int i = 0; i < pairs; ++i) {
      const uint32_t next = phase + d->hold_rate;
      if (next < phase) {
        hl = buf[2 * i];
        hr = buf[2 * i + 1];
      }
      phase = next;
      buf[2 * i] = hl;
      buf[2 * i + 1] = hr;
    }
    d->hold_phase = phase;
    d->held_left = hl;
    d->held_right = hr;
  } else if (d->mode >= kDistFilterFirst) {
    if (d->mode <= kDistFilterLast) {
      d->filter_a.step = 2;
      d->filter_b.step = 2;
      filter_render(&d->filter_a, buf, buf, pairs);
      filter_render(&d->filter_b, buf + 1, buf + 1, pairs);
    }
  } else {
    render_samples(d, buf, 2 * pairs);
  }
}
