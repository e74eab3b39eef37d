/*
 * Each lfo_advance turns the current 32-bit phase into a waveform value in 0..1, applies the scale
 * and offset set by lfo_setup, then adds the rate; lfo_trigger and lfo_reset rewrite the phase
 * state between calls.
 */
#include "synth/lfo.h"

#include <cstring>

#include "synth/convert.h"
#include "synth/sine.h"

void lfo_setup(Lfo* l, const float* p) {
  l->mode = synth_round(p[0]) & 7;
  l->key_sync = synth_round(p[1]);
  l->one_shot = synth_round(p[2]);
  // The bit comparison reuses the cached rate when the parameter is unchanged; the first call
  // after rate_known is cleared always computes it.
  if (!l->rate_known || std::memcmp(&l->rate_param, &p[3], sizeof(float)) != 0) {
    l->rate = static_cast<uint32_t>(synth_round(synth_curve(p[3]) * 1073741824.0f));
    l->rate_param = p[3];
    l->rate_known = 1;
  }
  l->start_phase = synth_fraction32(p[4] / 128.0f);
  const int polarity = synth_round(p[5]);
  const float a = p[6];
  l->scale = polarity == 1 ? -a : a;
  l->offset = polarity == 2 ? -a / 2.0f : 0.0f;
}

void lfo_advance(Lfo* l) {
  const uint32_t phi = l->phase;
  float w;
  switch (l->mode) {
    case kLfoTriangle: {
      uint32_t t = phi * 2u;
      // In the upper half the doubled phase is inverted so the wave falls: phi 0xC0000000 gives t
      // 0x7FFFFFFF, about 0.5.
      if (phi & 0x80000000u) t = ~t;
      w = synth_unit(t);
      break;
    }
    case kLfoSquare:
      w = (phi & 0x80000000u) ? 1.0f - 1.0f / 8388608.0f : 0.0f;
      break;
    case kLfoSine:
      w = 0.5f + 0.5f * synth_sine(6.28318548f * synth_unit(phi));
      break;
    case kLfoSampleHold:
      // A new random value is drawn only when the phase has wrapped; lfo_trigger sets last_phase
      // to the maximum for this comparison.
      if (phi < l->last_phase) l->random = l->random * 0x0BB38435u + 0x3619636Bu;
      l->last_phase = phi;
      w = synth_unit(l->random);
      break;
    default:  // saw, also modes 5..7
      w = synth_unit(phi);
      break;
  }
  l->output = w * l->scale + l->offset;
  const uint32_t next = phi + l->rate;
  // One-shot: a step that wraps parks the phase at the maximum, where every later step wraps again
  // and keeps it there.
  l->phase = (next < phi && l->one_shot) ? 0xFFFFFFFFu : next;
}

void lfo_trigger(Lfo* l) {
  if (l->key_sync) {
    l->phase = l->start_phase;
    l->last_phase = 0xFFFFFFFFu;
  }
}

void lfo_reset(Lfo* l, uint32_t seed) {
  l->phase = 0;
  l->last_phase = 0;
  l->random = seed;
}
