// The interval-averaged saw/triangle and pulse of one sample, shared by the
// scalar oscillator and the voices side by side, so that both compute every
// sample with the same operations in the same order.
#pragma once

#include <cstdint>

#include "synth/convert.h"
#include "synth/oscillator.h"

// Interval case: a = previous phase below the break point, W = the cycle
// boundary lies in the interval, b = current phase below the break point.
inline int interval_case(uint32_t phase, uint32_t inc, uint32_t brk) {
  const uint32_t prev = phase - inc;
  const int a = prev < brk;
  const int w = phase < inc;  // the subtraction wrapped
  const int b = phase < brk;
  return a << 2 | w << 1 | b;
}

// The interval case of a sample. An interval shorter than the phase
// resolution (d = 0) has the value of its end point: the crossing formulas
// would divide by d.
inline int sample_case(uint32_t phase, uint32_t inc, uint32_t brk, float d) {
  if (d == 0.0f) return phase < brk ? 5 : 0;
  return interval_case(phase, inc, brk);
}

// Per-block values of an interval wave: volume g, break point c and
// increment d as unit fractions, the slopes A = -g / (1 - c) and B = g / c
// of the saw, and 1 / d.
struct IntervalWave {
  float g, c, d, A, B, inv_d;
};

inline IntervalWave interval_wave(const Oscillator* o) {
  IntervalWave w;
  w.g = o->volume;
  w.c = synth_unit(o->break_point);
  w.d = synth_unit(o->increment);
  w.A = -w.g / (1.0f - w.c);
  w.B = w.g / w.c;
  w.inv_d = 1.0f / w.d;
  return w;
}

// Saw/triangle: the mean over the interval that ends at unit phase p, in
// interval case k.
inline float saw_value(int k, float p, const IntervalWave& w) {
  const float g = w.g, c = w.c, d = w.d, A = w.A, B = w.B, inv_d = w.inv_d;
  switch (k) {
    case 0:  // 0 0 0: within the falling part
    case 6:  // 1 1 0 cannot occur
      return g + A * (2.0f * (p - c) - d);
    case 5:  // 1 0 1: within the rising part
    case 1:  // 0 0 1 cannot occur
      return g + B * (2.0f * (p - c) - d);
    case 4: {  // 1 0 0: crosses the peak
      const float u = p - c;
      const float t = p - c - d;
      return g + (A * u * u - B * t * t) * inv_d;
    }
    case 3: {  // 0 1 1: crosses the cycle boundary
      const float u = 1.0f + p - c - d;
      const float t = p - c;
      return g - (A * u * u - B * t * t + g) * inv_d;
    }
    case 2:  // 0 1 0: over the whole rising part
      return g - (A * (1.0f - d) * (2.0f * (p - c) + 1.0f - d) + g) * inv_d;
    default:  // 1 1 1: over the whole falling part
      return g - (B * (1.0f - d) * (2.0f * (p - c) + 1.0f - d) + g) * inv_d;
  }
}

// Pulse: the mean over the interval that ends at unit phase p, in interval
// case k.
inline float pulse_value(int k, float p, const IntervalWave& w) {
  const float g = w.g, c = w.c, inv_d = w.inv_d;
  switch (k) {
    case 0:  // 0 0 0
    case 6:  // 1 1 0 cannot occur
      return -g;
    case 5:  // 1 0 1
    case 1:  // 0 0 1 cannot occur
      return g;
    case 4:  // 1 0 0
      return 2.0f * (c - p) * g * inv_d + g;
    case 3:  // 0 1 1
      return 2.0f * p * g * inv_d - g;
    case 2:  // 0 1 0
      return 2.0f * c * g * inv_d - g;
    default:  // 1 1 1
      return (2.0f * c - 2.0f) * g * inv_d + g;
  }
}
