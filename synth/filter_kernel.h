// One sample of each filter kind, written once for plain floats and for
// voices side by side (Lane4): both run exactly these operations in this
// order, so the lanes reproduce the scalar samples bit for bit.
#pragma once

constexpr float kFilterBias = 1.0f / 262144.0f;  // 2^-18 keeps the states off denormals

// State-variable filter, two times oversampled. Leaves the last high-pass
// value in `high`; low and band are the state.
template <typename T>
inline void svf_tick(T in, T f, T q, T& low, T& band, T& high) {
  const T x = in + T(kFilterBias);
  low = low + f * band - T(kFilterBias);
  high = x - q * band - low;
  band = band + f * high;
  low = low + f * band;
  high = x - q * band - low;
  band = band + f * high;
}

// Four-pole ladder low-pass, two times oversampled, with a soft limit on the
// last stage; x1 is the previous raw input. Returns the low-pass output y4.
template <typename T>
inline T ladder_tick(T s, T k, T m, T R, T& x1, T& y1, T& y2, T& y3, T& y4) {
  for (int pass = 0; pass < 2; ++pass) {
    const T u = s + T(kFilterBias) - R * y4;
    const T n1 = k * (u + x1) + m * y1;
    const T n2 = k * (n1 + y1) + m * y2;
    const T n3 = k * (n2 + y2) + m * y3;
    T n4 = k * (n3 + y3) + m * y4;
    n4 = n4 - n4 * n4 * n4 * T(0.166666672f) - T(kFilterBias);
    x1 = s;
    y1 = n1;
    y2 = n2;
    y3 = n3;
    y4 = n4;
  }
  return y4;
}
