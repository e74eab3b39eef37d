// Four floats side by side, one per voice. Every operation is the scalar
// IEEE single-precision operation done on each lane, so a recurrence run on
// Lane4 gives in each lane exactly the samples the float version gives.
// SSE2 where the compiler targets it, plain arrays elsewhere.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

constexpr int kLanes = 4;

#if defined(__SSE2__)

struct Lane4 {
  __m128 v;
  Lane4() = default;
  Lane4(float x) : v(_mm_set1_ps(x)) {}  // the same value in every lane
  explicit Lane4(__m128 x) : v(x) {}
};

inline Lane4 operator+(Lane4 a, Lane4 b) { return Lane4(_mm_add_ps(a.v, b.v)); }
inline Lane4 operator-(Lane4 a, Lane4 b) { return Lane4(_mm_sub_ps(a.v, b.v)); }
inline Lane4 operator*(Lane4 a, Lane4 b) { return Lane4(_mm_mul_ps(a.v, b.v)); }

inline Lane4 lane_load(const float* p) { return Lane4(_mm_load_ps(p)); }
inline void lane_store(float* p, Lane4 a) { _mm_store_ps(p, a.v); }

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
  float v[kLanes];
  Lane4() = default;
  Lane4(float x) {
    for (float& f : v) f = x;
  }
};

#define KV_LANE_OP(op)                                           \
  inline Lane4 operator op(Lane4 a, Lane4 b) {                   \
    Lane4 r;                                                     \
    for (int l = 0; l < kLanes; ++l) r.v[l] = a.v[l] op b.v[l];  \
    return r;                                                    \
  }
KV_LANE_OP(+)
KV_LANE_OP(-)
KV_LANE_OP(*)
#undef KV_LANE_OP

inline Lane4 lane_load(const float* p) {
  Lane4 r;
  for (int l = 0; l < kLanes; ++l) r.v[l] = p[l];
  return r;
}
inline void lane_store(float* p, Lane4 a) {
  for (int l = 0; l < kLanes; ++l) p[l] = a.v[l];
}

// The mask is kept as one flag per lane (0 or 1) in the float slots.
inline Lane4 lane_mask(int bits) {
  Lane4 r;
  for (int l = 0; l < kLanes; ++l) r.v[l] = (bits >> l) & 1 ? 1.0f : 0.0f;
  return r;
}
inline Lane4 lane_select(Lane4 mask, Lane4 a, Lane4 b) {
  Lane4 r;
  for (int l = 0; l < kLanes; ++l) r.v[l] = mask.v[l] != 0.0f ? a.v[l] : b.v[l];
  return r;
}

#endif
