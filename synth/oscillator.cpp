/*
 * Turns an oscillator's parameter bytes into per-sample state and renders one block of it into a
 * mono buffer. osc_setup derives mode, ring flag, transpose, volume and colour, then calls
 * osc_pitch, which caches its inputs and results so an unchanged pitch skips the exponential.
 * osc_render dispatches on the low three bits of mode. Each renderer copies phase or filter state
 * into locals and combines every sample into buf: saw, pulse, sine and noise add, phase modulation
 * and aux replace, and all of them multiply instead when ring bit 0 is set. The state is then
 * written back for the next block.
 */
#include "synth/oscillator.h"

#include <cmath>

#include "synth/convert.h"
#include "synth/osc_kernel.h"
#include "synth/sine.h"
#include "synth/synth.h"
#include "libm/kv_libm.h"

const uint32_t kOscSeeds[3] = {0xDEADBEEFu, 0xBAADF00Du, 0xD3ADC0DEu};

void osc_reset(Oscillator* o, uint32_t seed) {
  o->phase = 0;
  o->noise_low = 0.0f;
  o->noise_band = 0.0f;
  o->random = seed;
}

void osc_setup(Oscillator* o, const float* p, float note, const SynthRates* rates) {
  o->mode = synth_round(p[0]) & 7;
  o->ring = synth_round(p[1]);
  // Both values are centred on 64: p[2] = 76 and p[3] = 96 give 12 + 32/128 = 12.25 semitones.
  o->transpose = (p[2] - 64.0f) + (p[3] - 64.0f) / 128.0f;
  o->note = note;
  o->volume = p[5] / 128.0f;
  const float c = p[4] / 128.0f;
  o->break_point = synth_fraction32(c);
  // Colour is on a 0..1 scale, so c = 0.25 gives a noise damping of 1 - 0.5 = 0.5.
  o->noise_damp = 1.0f - std::sqrt(c);
  osc_pitch(o, rates);
}

void osc_pitch(Oscillator* o, const SynthRates* rates) {
  // Octaves from note 60: a note plus transpose of 72 gives exponent 1, which is twice
  // base_increment.
  const float exponent = (o->note + o->transpose - 60.0f) / 12.0f;
  // These are exact float compares, so any change in note, transpose or rates recomputes both
  // results.
  if (o->pitch_known && exponent == o->pitch_exponent && o->transpose == o->pitch_transpose &&
      rates->base_increment == o->pitch_base && rates->rate_ratio == o->pitch_ratio) {
    o->increment = o->pitch_increment;
    o->noise_freq = o->pitch_noise_freq;
    return;
  }
  const float inc = kvm::exp2f(exponent) * rates->base_increment;
  // Half a cycle per sample (the Nyquist frequency) is the highest pitch.
  if (!(inc < 2147483648.0f)) {
    o->increment = 0x80000000u;
  } else {
    o->increment = static_cast<uint32_t>(synth_llrint(inc));
  }
  o->noise_freq = synth_curve(o->transpose + 64.0f) * rates->rate_ratio;
  o->pitch_known = 1;
  o->pitch_exponent = exponent;
  o->pitch_transpose = o->transpose;
  o->pitch_base = rates->base_increment;
  o->pitch_ratio = rates->rate_ratio;
  o->pitch_increment = o->increment;
  o->pitch_noise_freq = o->noise_freq;
}

namespace {

// Modes 1..4 add (or multiply with ring); modes 5..7 replace (or multiply).
inline void combine_add(float* buf, int i, float v, bool ring) {
  buf[i] = ring ? buf[i] * v : buf[i] + v;
}
inline void combine_replace(float* buf, int i, float v, bool ring) {
  buf[i] = ring ? buf[i] * v : v;
}

// Adds (or rings) value(k, p) over the block: the waveform's average over
// the interval that ends at phase p, in interval case k.
template <typename Value>
void render_interval_wave(Oscillator* o, float* buf, int n, float d, Value value) {
  const bool ring = o->ring & 1;
  uint32_t phase = o->phase;
  const uint32_t inc = o->increment;
  const uint32_t brk = o->break_point;
  for (int i = 0; i < n; ++i) {
    combine_add(buf, i, value(sample_case(phase, inc, brk, d), synth_unit(phase)), ring);
    // Unsigned addition wraps modulo 2^32, which is exactly one cycle.
    phase += inc;
  }
  o->phase = phase;
}

void render_saw(Oscillator* o, float* buf, int n) {
  const IntervalWave w = interval_wave(o);
  render_interval_wave(o, buf, n, w.d, [&w](int k, float p) { return saw_value(k, p, w); });
}

void render_pulse(Oscillator* o, float* buf, int n) {
  const IntervalWave w = interval_wave(o);
  render_interval_wave(o, buf, n, w.d, [&w](int k, float p) { return pulse_value(k, p, w); });
}

void render_sine(Oscillator* o, float* buf, int n) {
  const float g = o->volume;
  const bool ring = o->ring & 1;
  uint32_t phase = o->phase;
  for (int i = 0; i < n; ++i) {
    combine_add(buf, i, g * synth_sine_phase(phase), ring);
    phase += o->increment;
  }
  o->phase = phase;
}

void render_noise(Oscillator* o, float* buf, int n) {
  const float g = o->volume;
  const float f = o->noise_freq;
  const float r = o->noise_damp;
  const bool ring = o->ring & 1;
  uint32_t state = o->random;
  float low = o->noise_low;
  float band = o->noise_band;
  for (int i = 0; i < n; ++i) {
    state = state * 0x0BB38435u + 0x3619636Bu;
    // The top 23 bits act as a mantissa, giving 1 up to just below 2. Doubled and less 3, w spans
    // -1 up to just below 1; state >> 9 = 0 gives -1.
    const float w = 2.0f * (1.0f + static_cast<float>(state >> 9) * (1.0f / 8388608.0f)) - 3.0f;
    // In this state-variable filter, low updates from the previous band before high is formed, and
    // band updates from the new high. Reordering these steps changes the output.
    low = low + f * band;
    const float high = w - r * band - low;
    band = band + f * high;
    combine_add(buf, i, g * (band + r * (low + high)), ring);
  }
  o->random = state;
  o->noise_low = low;
  o->noise_band = band;
}

void render_phase_mod(Oscillator* o, float* buf, int n) {
  const float g = o->volume;
  const bool ring = o->ring & 1;
  uint32_t phase = o->phase;
  for (int i = 0; i < n; ++i) {
    // The modulator is whatever earlier oscillators left in buf, and it is read before this sample
    // overwrites it.
    const float m = buf[i];
    const float p = synth_unit(phase);
    // One unit of m is two cycles of phase: m = 0.25 shifts the sine by half a cycle. The added 1
    // is a whole cycle.
    combine_replace(buf, i, g * synth_sine(6.28318548f * (2.0f * m + 1.0f + p)), ring);
    phase += o->increment;
  }
  o->phase = phase;
}

void render_aux(Oscillator* o, float* buf, int n, const float* bus) {
  const float g = o->volume;
  const bool ring = o->ring & 1;
  for (int i = 0; i < n; ++i) {
    // This sums left and right of the interleaved bus, so each output sample reads two floats.
    combine_replace(buf, i, (bus[2 * i] + bus[2 * i + 1]) * g * 0.600000024f, ring);
  }
}

}  // namespace

void osc_render(Oscillator* o, float* buf, int n, const float* aux_a, const float* aux_b) {
  switch (o->mode & 7) {
    case kOscSaw: render_saw(o, buf, n); break;
    case kOscPulse: render_pulse(o, buf, n); break;
    case kOscSine: render_sine(o, buf, n); break;
    case kOscNoise: render_noise(o, buf, n); break;
    case kOscPhaseMod: render_phase_mod(o, buf, n); break;
    case kOscAuxA: render_aux(o, buf, n, aux_a); break;
    case kOscAuxB: render_aux(o, buf, n, aux_b); break;
    default: break;  // off
  }
}
