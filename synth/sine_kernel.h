// The sine polynomial and its constants, written once for plain floats and
// for voices side by side: both run exactly these operations in this order.
#pragma once

constexpr float kSinePi = 3.14159274f;
constexpr float kSineHalfPi = 1.57079637f;
constexpr float kSineThreeHalfPi = 4.71238899f;
constexpr float kSineTwoPi = 6.28318548f;

// y (1 + k1 y^2 + k2 y^4 + k3 y^6) for y in [-pi/2, pi/2].
template <typename T>
inline T sine_poly(T y) {
  const T y2 = y * y;
  return y * (T(1.0f) + y2 * (T(-0.16666f) + y2 * (T(0.0083143f) + y2 * T(-0.00018542f))));
}
