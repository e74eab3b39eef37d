// Conversions of parameter values (0..128 byte scale) shared by the units.
#pragma once

#include <cmath>
#include <cstdint>

#if defined(__x86_64__) && defined(__SSE2__) && !defined(_WIN32)
#include <xmmintrin.h>
#define KV_CONVERT_CVTSS2SI 1
#else
#define KV_CONVERT_CVTSS2SI 0
#endif

// f(p) = 2^(10 (p/128 - 1)): 2^-10 at 0, 2^(-10/128) at 127.
float synth_curve(float p);

// x rounded in the current rounding mode (ties to even under the engine's
// round-to-nearest) to a 64-bit integer, as llrint does. On x86-64 with a
// 64-bit long the C library's lrintf and llrintf are this one instruction
// (out-of-range and NaN give INT64_MIN); inline it saves the call.
inline long long synth_llrint(float x) {
#if KV_CONVERT_CVTSS2SI
  return _mm_cvtss_si64(_mm_set_ss(x));
#else
  return std::llrint(x);
#endif
}

// Nearest integer, ties to even.
inline int synth_round(float x) {
#if KV_CONVERT_CVTSS2SI
  return static_cast<int>(synth_llrint(x));
#else
  return static_cast<int>(std::lrint(x));
#endif
}

// round(x * 2^31) * 2 modulo 2^32: x as a fraction of a 32-bit cycle.
inline uint32_t synth_fraction32(float x) {
  const long long v = synth_llrint(x * 2147483648.0f);
  return static_cast<uint32_t>(static_cast<unsigned long long>(v) * 2u);
}

// Unit fraction of a 32-bit quantity: the top 23 bits as a binary fraction.
inline float synth_unit(uint32_t x) {
  return static_cast<float>(x >> 9) * (1.0f / 8388608.0f);
}
