/*
 * mix_mono_block runs three loops in turn over one sample index: the AVX2 one where
 * osc_lanes_avx2() reports it, then the SSE2 one, then the scalar one, each starting where the
 * previous one stopped. Each loop computes every sample with the scalar loop's multiplies and
 * adds, in the same order.
 */
#include "synth/mix_kernel.h"

#include "synth/lanes.h"
#include "synth/osc_lanes_avx.h"

#if KV_LANES_AVX2
#include <immintrin.h>
#endif

namespace {

#if KV_LANES_AVX2

#define KV_AVX2 __attribute__((target("avx2")))

// Samples i .. i + 7 (stride 1), or a gather of them.
KV_AVX2 inline __m256 load8(const float* buf, int stride, int i) {
  if (stride == 1) return _mm256_loadu_ps(buf + i);
  // Gather offsets 0, stride, ..., 7 stride from sample i's element, at 4 bytes per float: with
  // stride 8, lane 3 reads buf[8 i + 24].
  const __m256i at = _mm256_mullo_epi32(_mm256_set1_epi32(stride), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  return _mm256_i32gather_ps(buf + stride * i, at, 4);
}

// Eight samples per step from sample `i` on; returns where it stopped.
KV_AVX2 int mix_avx2(float* out, const float* buf, int stride, int i, int n, float a0, float step,
                     float pl, float pr, float bias) {
  const __m256 A0 = _mm256_set1_ps(a0), S = _mm256_set1_ps(step);
  const __m256 PL = _mm256_set1_ps(pl), PR = _mm256_set1_ps(pr), B = _mm256_set1_ps(bias);
  // Sample indices as floats, exact while below 2^24, so each lane's ramp equals the scalar a0 +
  // float(i) * step.
  __m256 index = _mm256_add_ps(_mm256_set1_ps(static_cast<float>(i)),
                               _mm256_set_ps(7.0f, 6.0f, 5.0f, 4.0f, 3.0f, 2.0f, 1.0f, 0.0f));
  for (; i + 8 <= n; i += 8) {
    const __m256 sa = _mm256_mul_ps(load8(buf, stride, i), _mm256_add_ps(A0, _mm256_mul_ps(index, S)));
    const __m256 l = _mm256_add_ps(_mm256_mul_ps(sa, PL), B);
    const __m256 r = _mm256_add_ps(_mm256_mul_ps(sa, PR), B);
    // Pairs 0 1 | 4 5 and 2 3 | 6 7 within the halves, then in order.
    const __m256 lo = _mm256_unpacklo_ps(l, r), hi = _mm256_unpackhi_ps(l, r);
    // first holds l0 r0 l1 r1 l2 r2 l3 r3 and second l4 r4 to l7 r7: the interleaved pairs of out
    // from 2 i on.
    const __m256 first = _mm256_permute2f128_ps(lo, hi, 0x20), second = _mm256_permute2f128_ps(lo, hi, 0x31);
    _mm256_storeu_ps(out + 2 * i, _mm256_add_ps(_mm256_loadu_ps(out + 2 * i), first));
    _mm256_storeu_ps(out + 2 * i + 8, _mm256_add_ps(_mm256_loadu_ps(out + 2 * i + 8), second));
    index = _mm256_add_ps(index, _mm256_set1_ps(8.0f));
  }
  // The first sample not done: fewer than 8 remain.
  return i;
}
#endif

#if KV_LANES_SSE2
inline __m128 load4(const float* buf, int stride, int i) {
  if (stride == 1) return _mm_loadu_ps(buf + i);
  const float* p = buf + stride * i;
  // _mm_set_ps takes the highest lane first, so lane 0 gets p[0].
  return _mm_set_ps(p[3 * stride], p[2 * stride], p[stride], p[0]);
}
#endif

}  // namespace

void mix_mono_block(float* out, const float* buf, int stride, int n, float a0, float step, float pl,
                    float pr, float bias) {
  int i = 0;
#if KV_LANES_AVX2
  if (osc_lanes_avx2()) i = mix_avx2(out, buf, stride, i, n, a0, step, pl, pr, bias);
#endif
#if KV_LANES_SSE2
  // Four samples at a time, each with the scalar loop's operations.
  const __m128 A0 = _mm_set1_ps(a0), step4 = _mm_set1_ps(step);
  const __m128 PL = _mm_set1_ps(pl), PR = _mm_set1_ps(pr), B = _mm_set1_ps(bias);
  // Starts at the index the AVX2 loop returned, or at 0.
  __m128 index = _mm_add_ps(_mm_set1_ps(static_cast<float>(i)), _mm_set_ps(3.0f, 2.0f, 1.0f, 0.0f));
  for (; i + 4 <= n; i += 4) {
    const __m128 sa = _mm_mul_ps(load4(buf, stride, i), _mm_add_ps(A0, _mm_mul_ps(index, step4)));
    const __m128 l = _mm_add_ps(_mm_mul_ps(sa, PL), B);
    const __m128 r = _mm_add_ps(_mm_mul_ps(sa, PR), B);
    _mm_storeu_ps(out + 2 * i, _mm_add_ps(_mm_loadu_ps(out + 2 * i), _mm_unpacklo_ps(l, r)));
    _mm_storeu_ps(out + 2 * i + 4, _mm_add_ps(_mm_loadu_ps(out + 2 * i + 4), _mm_unpackhi_ps(l, r)));
    index = _mm_add_ps(index, _mm_set1_ps(4.0f));
  }
#endif
  // The remaining samples: fewer than 4 after the SSE2 loop, all of them without it.
  for (; i < n; ++i) {
    const float sa = buf[stride * i] * (a0 + static_cast<float>(i) * step);
    out[2 * i] += sa * pl + bias;
    out[2 * i + 1] += sa * pr + bias;
  }
}
