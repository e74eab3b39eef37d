/*
 * Sets up a low-shelf biquad from a boost value and the shelf's sine and cosine, then filters
 * interleaved stereo in place, with one coefficient set and separate left and right histories.
 * Setup must run before render; a boost that rounds to 0 makes render return at once and keeps the
 * old coefficients.
 */
#include "synth/bass_boost.h"

#include <cmath>

#include "synth/convert.h"
#include "libm/kv_libm.h"

namespace {
constexpr float kBias = 1.0f / 262144.0f;  // 2^-18
}

void bass_boost_setup(BassBoost* b, float boost, float shelf_sin, float shelf_cos) {
  b->enable = synth_round(boost);
  if (b->enable == 0) return;  // off: coefficients stay as they were
  // Low shelf with slope 1 and a gain of A^2 below the corner.
  const float A = kvm::exp2f(boost / 128.0f);
  const float sn = shelf_sin;
  const float cs = shelf_cos;
  // The root's argument reduces to 2A, so with A = 2 beta is 2 * shelf_sin.
  const float beta = std::sqrt((A * A + 1.0f) - (A - 1.0f) * (A - 1.0f)) * sn;
  const float a0 = (A + 1.0f) + (A - 1.0f) * cs + beta;
  b->b0 = A * ((A + 1.0f) - (A - 1.0f) * cs + beta) / a0;
  b->b1 = 2.0f * A * ((A - 1.0f) - (A + 1.0f) * cs) / a0;
  b->b2 = A * ((A + 1.0f) - (A - 1.0f) * cs - beta) / a0;
  b->a1 = -2.0f * ((A - 1.0f) + (A + 1.0f) * cs) / a0;
  b->a2 = ((A + 1.0f) + (A - 1.0f) * cs - beta) / a0;
}

static inline float biquad(const BassBoost* b, float in, float* x1, float* x2, float* y1, float* y2) {
  // The biased input, not the raw one, goes into the history.
  const float x = in + kBias;
  const float y = b->b0 * x + b->b1 * *x1 + b->b2 * *x2 - b->a1 * *y1 - b->a2 * *y2;
  *x2 = *x1;
  *x1 = x;
  *y2 = *y1;
  *y1 = y;
  return y;
}

void bass_boost_render(BassBoost* b, float* buf, int pairs) {
  if (b->enable == 0) return;
  for (int i = 0; i < pairs; ++i) {
    // Even indices carry the left side and odd indices the right side, each with its own four
    // history values.
    buf[2 * i] = biquad(b, buf[2 * i], &b->x1_left, &b->x2_left, &b->y1_left, &b->y2_left);
    buf[2 * i + 1] = biquad(b, buf[2 * i + 1], &b->x1_right, &b->x2_right, &b->y1_right, &b->y2_right);
  }
}
