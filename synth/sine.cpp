#include "synth/sine.h"

#include <cmath>
#include <cstring>

#include "synth/sine_kernel.h"

namespace {
constexpr float kPi = kSinePi;
constexpr float kHalfPi = kSineHalfPi;
constexpr float kThreeHalfPi = kSineThreeHalfPi;
constexpr float kTwoPi = kSineTwoPi;

inline float poly(float y) { return sine_poly(y); }

// c ? a : b by bit masks, which the compiler keeps free of branches.
inline float pick(bool c, float a, float b) {
  uint32_t ua, ub;
  std::memcpy(&ua, &a, sizeof ua);
  std::memcpy(&ub, &b, sizeof ub);
  const uint32_t m = 0u - static_cast<uint32_t>(c);
  const uint32_t u = (ua & m) | (ub & ~m);
  float v;
  std::memcpy(&v, &u, sizeof v);
  return v;
}

// std::fmod(x, 2pi) without the library's bit-by-bit loop. For |x| below
// 2^24 * 2pi the quotient k has at most 24 bits, so k * 2pi (48 bits) and
// |x| - k * 2pi are exact in double; an estimate of k off by one is put
// right by one exact step. The remainder is exact, hence the same float as
// fmod's, and takes x's sign as fmod's does (zero included).
inline float fmod_two_pi(float x) {
  const float ax = std::fabs(x);
  if (!(ax < 16777216.0f * kTwoPi)) return std::fmod(x, kTwoPi);  // huge, inf, nan
  const double y = kTwoPi;
  const double dx = ax;
  const double k = static_cast<double>(static_cast<int64_t>(dx * (1.0 / y)));
  double r = dx - k * y;
  if (r < 0.0) {
    r += y;
  } else if (r >= y) {
    r -= y;
  }
  return std::copysign(static_cast<float>(r), x);
}
}  // namespace

float synth_sine(float x) {
  // Selects rather than branches: with a phase-modulated argument the sign
  // and the quadrant are as good as random, and branches would mispredict.
  // An argument in [0, 2 pi) is its own remainder: the LFOs' sine meets
  // only such arguments.
  float r = (x >= 0.0f && x < kTwoPi) ? x : fmod_two_pi(x);
  r = pick(r < 0.0f, r + kTwoPi, r);
  float y = pick(r <= kThreeHalfPi, kPi - r, r - kTwoPi);
  y = pick(r <= kHalfPi, r, y);
  return poly(y);
}

float synth_sine_phase(uint32_t phase) {
  uint32_t q = phase + 0x40000000u;
  if (q & 0x80000000u) q = ~q;
  // 1 + (q >> 8) / 2^23 lies in [1, 2); map it onto [-pi/2, pi/2).
  const float x = 1.0f + static_cast<float>(q >> 8) * (1.0f / 8388608.0f);
  const float y = kPi * x - kThreeHalfPi;
  return poly(y);
}
