/*
 * Sets up and runs the filter unit. filter_setup turns mode, cutoff and resonance into
 * coefficients once per block and caches the cutoff curve. filter_render dispatches on the low
 * three mode bits to a copy, the ladder loop or the state-variable loop. Both loops read and write
 * every step-th sample and keep their state in the Filter between blocks. Two Filters with step 2
 * can therefore run the two sides of one interleaved buffer.
 */
#include "synth/filter.h"

#include <cstring>

#include "synth/convert.h"
#include "synth/filter_kernel.h"

void filter_reset(Filter* flt) {
  flt->low = 0.0f;
  flt->band = 0.0f;
  flt->x1 = 0.0f;
  flt->y1 = 0.0f;
  flt->y2 = 0.0f;
  flt->y3 = 0.0f;
  flt->y4 = 0.0f;
  flt->step = 1;
}

void filter_setup(Filter* flt, const float* params, float rate_ratio) {
  flt->mode = synth_round(params[0]);
  // The curve is recomputed only when the cutoff's bits change, which saves the exp2f call inside
  // synth_curve.
  if (!flt->cutoff_known || std::memcmp(&flt->cutoff_param, &params[1], sizeof(float)) != 0) {
    flt->cutoff_curve = synth_curve(params[1]);
    flt->cutoff_param = params[1];
    flt->cutoff_known = 1;
  }
  const float f0 = flt->cutoff_curve * rate_ratio;
  const float res = params[2] / 128.0f;
  // For example, cutoff 128 at rate ratio 1 gives f = 1, and resonance 64 gives q = 0.5.
  if (flt->mode < kFilterLadderLowPass) {
    flt->f = f0;
    flt->q = 1.0f - res;
  } else {
    // Ladder: f and q keep their values so the state-variable modes resume
    // where they stood.
    const float F = f0 / 4.0f;
    const float G = 1.0f - F;
    flt->k = F + 0.800000012f * F * G;
    flt->m = 1.0f - 2.0f * flt->k;
    flt->R = 4.0f * res * (1.0f + 0.5f * G * (5.5999999f * G * G + F));
  }
}

static void render_state_variable(Filter* flt, const float* in, float* out, int count, int kind) {
  const int step = flt->step;
  const float f = flt->f;
  const float q = flt->q;
  float low = flt->low;
  float band = flt->band;
  for (int i = 0; i < count; ++i) {
    float high;
    svf_tick(in[i * step], f, q, low, band, high);
    float y;
    switch (kind) {
      case kFilterLowPass: y = low; break;
      case kFilterBandPass: y = band; break;
      case kFilterHighPass: y = high; break;
      case kFilterNotch: y = high + low; break;
      default: y = high + band + low; break;  // peak
    }
    out[i * step] = y;
  }
  flt->low = low;
  flt->band = band;
}

static void render_ladder(Filter* flt, const float* in, float* out, int count, bool high_pass) {
  const int step = flt->step;
  const float k = flt->k;
  const float m = flt->m;
  const float R = flt->R;
  float x1 = flt->x1;
  float y1 = flt->y1, y2 = flt->y2, y3 = flt->y3, y4 = flt->y4;
  for (int i = 0; i < count; ++i) {
    const float s = in[i * step];
    ladder_tick(s, k, m, R, x1, y1, y2, y3, y4);
    // The high-pass subtracts the ladder's low-pass output from the same input sample.
    out[i * step] = high_pass ? s - y4 : y4;
  }
  flt->x1 = x1;
  flt->y1 = y1;
  flt->y2 = y2;
  flt->y3 = y3;
  flt->y4 = y4;
}

void filter_render(Filter* flt, const float* in, float* out, int count) {
  const int kind = flt->mode & 7;
  switch (kind) {
    case kFilterBypass:
      // In place, bypass leaves the buffer untouched; otherwise it copies every step-th sample.
      if (in != out) {
        for (int i = 0; i < count; ++i) out[i * flt->step] = in[i * flt->step];
      }
      break;
    case kFilterLadderLowPass:
      render_ladder(flt, in, out, count, false);
      break;
    case kFilterLadderHighPass:
      render_ladder(flt, in, out, count, true);
      break;
    default:
      render_state_variable(flt, in, out, count, kind);
      break;
  }
}
