// Floats side by side, one per voice. Every operation is the scalar IEEE
// single-precision operation done on each lane, so a recurrence run on
// lanes gives in each lane exactly the samples the float version gives.
// Lane4 is one SSE2 register where the compiler targets SSE2, plain arrays
// elsewhere or when KV_LANES_PORTABLE is defined. Lanes runs two of them at
// once, so that two independent recurrences keep the pipelines busy.
#pragma once

#include <cstdint>

#if defined(__SSE2__) && !defined(KV_LANES_PORTABLE)
#define KV_LANES_SSE2 1
#include <emmintrin.h>
#else
#define KV_LANES_SSE2 0
#endif

constexpr int kLane4 = 4;
constexpr int kLanes = 2 * kLane4;  // voices per group

#if KV_LANES_SSE2

struct Lane4 {
  __m128 v;
  Lane4() = default;
  Lane4(float x) : v(_mm_set1_ps(x)) {}  // the same value in every lane
  explicit Lane4(__m128 x) : v(x) {}
};

inline Lane4 operator+(Lane4 a, Lane4 b) { return Lane4(_mm_add_ps(a.v, b.v)); }
inline Lane4 operator-(Lane4 a, Lane4 b) { return Lane4(_mm_sub_ps(a.v, b.v)); }
inline Lane4 operator*(Lane4 a, Lane4 b) { return Lane4(_mm_mul_ps(a.v, b.v)); }

inline Lane4 lane_load(const float* p) { return Lane4(_mm_loadu_ps(p)); }
inline void lane_store(float* p, Lane4 a) { _mm_storeu_ps(p, a.v); }

// Lane mask: all bits set in the lanes whose bit is set in `bits`.
inline Lane4 lane_mask(int bits) {
  return Lane4(_mm_castsi128_ps(_mm_set_epi32(bits & 8 ? -1 : 0, bits & 4 ? -1 : 0,
                                              bits & 2 ? -1 : 0, bits & 1 ? -1 : 0)));
}

// `a` in the lanes of `mask`, `b` in the others (a bitwise choice).
inline Lane4 lane_select(Lane4 mask, Lane4 a, Lane4 b) {
  return Lane4(_mm_or_ps(_mm_and_ps(mask.v, a.v), _mm_andnot_ps(mask.v, b.v)));
}

#else

struct Lane4 {
  float v[kLane4];
  Lane4() = default;
  Lane4(float x) {
    for (float& f : v) f = x;
  }
};

#define KV_LANE_OP(op)                                           \
  inline Lane4 operator op(Lane4 a, Lane4 b) {                   \
    Lane4 r;                                                     \
    for (int l = 0; l < kLane4; ++l) r.v[l] = a.v[l] op b.v[l];  \
    return r;                                                    \
  }
KV_LANE_OP(+)
KV_LANE_OP(-)
KV_LANE_OP(*)
#undef KV_LANE_OP

inline Lane4 lane_load(const float* p) {
  Lane4 r;
  for (int l = 0; l < kLane4; ++l) r.v[l] = p[l];
  return r;
}
inline void lane_store(float* p, Lane4 a) {
  for (int l = 0; l < kLane4; ++l) p[l] = a.v[l];
}

// The mask is kept as one flag per lane (0 or 1) in the float slots.
inline Lane4 lane_mask(int bits) {
  Lane4 r;
  for (int l = 0; l < kLane4; ++l) r.v[l] = (bits >> l) & 1 ? 1.0f : 0.0f;
  return r;
}
inline Lane4 lane_select(Lane4 mask, Lane4 a, Lane4 b) {
  Lane4 r;
  for (int l = 0; l < kLane4; ++l) r.v[l] = mask.v[l] != 0.0f ? a.v[l] : b.v[l];
  return r;
}

#endif

struct Lanes {
  Lane4 lo, hi;  // lanes 0..3 and 4..7
  Lanes() = default;
  Lanes(float x) : lo(x), hi(x) {}
  Lanes(Lane4 a, Lane4 b) : lo(a), hi(b) {}
};

inline Lanes operator+(Lanes a, Lanes b) { return Lanes(a.lo + b.lo, a.hi + b.hi); }
inline Lanes operator-(Lanes a, Lanes b) { return Lanes(a.lo - b.lo, a.hi - b.hi); }
inline Lanes operator*(Lanes a, Lanes b) { return Lanes(a.lo * b.lo, a.hi * b.hi); }

// p: kLanes floats (no alignment needed).
inline Lanes lanes_load(const float* p) { return Lanes(lane_load(p), lane_load(p + kLane4)); }
inline void lanes_store(float* p, Lanes a) {
  lane_store(p, a.lo);
  lane_store(p + kLane4, a.hi);
}
inline Lanes lanes_mask(int bits) { return Lanes(lane_mask(bits & 15), lane_mask(bits >> 4 & 15)); }
inline Lanes lanes_select(Lanes mask, Lanes a, Lanes b) {
  return Lanes(lane_select(mask.lo, a.lo, b.lo), lane_select(mask.hi, a.hi, b.hi));
}
