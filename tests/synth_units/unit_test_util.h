// Small signal helpers shared by the unit tests.
#pragma once

#include <cmath>
#include <vector>

constexpr float kTestBias = 1.0f / 262144.0f;  // 2^-18
constexpr double kTestPi = 3.14159265358979323846;

// n samples of a sine of amplitude `amp` at `freq` Hz (44100 Hz rate).
inline std::vector<float> test_sine(int n, double freq, float amp) {
  std::vector<float> v(n);
  for (int i = 0; i < n; ++i) v[i] = amp * static_cast<float>(std::sin(2.0 * kTestPi * freq * i / 44100.0));
  return v;
}

// Peak magnitude of samples [from, to) spaced `step` apart starting at `first`.
inline float test_peak(const std::vector<float>& v, int from, int to, int step = 1, int first = 0) {
  float p = 0.0f;
  for (int i = from; i < to; ++i) p = std::fmax(p, std::fabs(v[first + i * step]));
  return p;
}

// Half the peak-to-peak swing of samples [from, to): amplitude without offset.
inline float test_swing(const std::vector<float>& v, int from, int to) {
  float lo = v[from], hi = v[from];
  for (int i = from; i < to; ++i) {
    lo = std::fmin(lo, v[i]);
    hi = std::fmax(hi, v[i]);
  }
  return (hi - lo) / 2.0f;
}
