#include "synth/voice_lanes.h"

#include <cstring>

#include "synth/osc_lanes.h"
#include "synth/osc_lanes_avx.h"
#include "synth/voice_chain_lanes.h"
#include "synth/voice.h"

namespace {

bool g_lanes = true;

// Source of the lanes no voice fills.
alignas(16) const float kZeros[kSynthMaxBlock] = {};

// dst[kLanes * i + l] = src[l][i]; lanes from `count` on get zeros.
void interleave(float* const* src, int count, float* dst, int n) {
  const float* p[kLanes];
  for (int l = 0; l < kLanes; ++l) p[l] = l < count ? src[l] : kZeros;
  int i = 0;
#if KV_LANES_SSE2
  for (; i + 4 <= n; i += 4) {
    for (int h = 0; h < kLanes; h += 4) {
      __m128 r0 = _mm_loadu_ps(p[h] + i), r1 = _mm_loadu_ps(p[h + 1] + i);
      __m128 r2 = _mm_loadu_ps(p[h + 2] + i), r3 = _mm_loadu_ps(p[h + 3] + i);
      _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
      _mm_storeu_ps(dst + kLanes * i + h, r0);
      _mm_storeu_ps(dst + kLanes * (i + 1) + h, r1);
      _mm_storeu_ps(dst + kLanes * (i + 2) + h, r2);
      _mm_storeu_ps(dst + kLanes * (i + 3) + h, r3);
    }
  }
#endif
  for (; i < n; ++i) {
    for (int l = 0; l < kLanes; ++l) dst[kLanes * i + l] = p[l][i];
  }
}

// The lanes from `count` on go to `spare` (n floats).
void deinterleave(const float* src, float* const* dst, int count, int n, float* spare) {
  float* p[kLanes];
  for (int l = 0; l < kLanes; ++l) p[l] = l < count ? dst[l] : spare;
  int i = 0;
#if KV_LANES_SSE2
  for (; i + 4 <= n; i += 4) {
    for (int h = 0; h < kLanes; h += 4) {
      __m128 r0 = _mm_loadu_ps(src + kLanes * i + h), r1 = _mm_loadu_ps(src + kLanes * (i + 1) + h);
      __m128 r2 = _mm_loadu_ps(src + kLanes * (i + 2) + h), r3 = _mm_loadu_ps(src + kLanes * (i + 3) + h);
      _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
      _mm_storeu_ps(p[h] + i, r0);
      _mm_storeu_ps(p[h + 1] + i, r1);
      _mm_storeu_ps(p[h + 2] + i, r2);
      _mm_storeu_ps(p[h + 3] + i, r3);
    }
  }
#endif
  for (; i < n; ++i) {
    for (int l = 0; l < kLanes; ++l) p[l][i] = src[kLanes * i + l];
  }
}

template <typename V>
void render_oscillators(SynthState* s, const GroupChain<V>& g, int n) {
  std::memset(g.buf, 0, sizeof(float) * kLanes * n);
  Oscillator* osc[kVoiceOscs][kLanes];
  for (int k = 0; k < kVoiceOscs; ++k) {
    for (int l = 0; l < g.count; ++l) osc[k][l] = &g.voice[l]->osc[k];
  }
  osc_render_voice_lanes(osc, g.count, g.buf, n, s->aux_a, s->aux_b);
}

// The sample loops for each lane type: the 256-bit ones carry the AVX2
// target (no FMA), so everything they inline becomes 256-bit code.
void filter_loop(GroupChain<Lanes>* g, int count, int n, float coef) {
  chain_filter_loop(g, count, n, coef);
}
void dc_loop(GroupChain<Lanes>* const* g, int count, int n, float coef) {
  chain_dc_loop(g, count, n, coef);
}
#if KV_CHAIN_LANE8
__attribute__((target("avx2"))) void filter_loop(GroupChain<Lane8>* g, int count, int n, float coef) {
  chain_filter_loop(g, count, n, coef);
}
__attribute__((target("avx2"))) void dc_loop(GroupChain<Lane8>* const* g, int count, int n, float coef) {
  chain_dc_loop(g, count, n, coef);
}
#endif

// The groups' oscillators, then all their filters and DC blockers in one
// sample loop. A group with a distortion stage runs it after the filter
// loop, and its DC blockers in a second loop shared by all such groups.
template <typename V>
void render_groups(SynthState* s, const int* voices, int count) {
  const int n = s->rates.block_len;
  const float coef = s->rates.dc_coef;
  constexpr int kGroups = kSynthVoices / kLanes;
  GroupChain<V> groups[kGroups];
  GroupChain<V>* distorted[kGroups];
  int group_count = 0, distorted_count = 0;
  for (int i = 0; i < count; i += kLanes) {
    GroupChain<V>& g = groups[group_count];
    g.load(s, voices + i, count - i < kLanes ? count - i : kLanes, s->lane_buf[group_count]);
    render_oscillators(s, g, n);
    if (g.distorted) distorted[distorted_count++] = &g;
    ++group_count;
  }
  filter_loop(groups, group_count, n, coef);
  for (int k = 0; k < distorted_count; ++k) {
    GroupChain<V>& g = *distorted[k];
    deinterleave(g.buf, g.out, g.count, n, s->voice_buf[1]);
    for (int l = 0; l < g.count; ++l) {
      if (g.distorted >> l & 1) distortion_render_mono(&g.voice[l]->dist, g.out[l], n);
    }
    interleave(g.out, g.count, g.buf, n);
  }
  if (distorted_count) dc_loop(distorted, distorted_count, n, coef);
  for (int k = 0; k < group_count; ++k) {
    groups[k].store();
    deinterleave(groups[k].buf, groups[k].out, groups[k].count, n, s->voice_buf[1]);
  }
}

}  // namespace

void synth_use_lanes(bool on) { g_lanes = on; }

namespace {

// Voices of the same make side by side run in fewer passes: their
// oscillators share modes and their filters share kinds. The key orders
// by the oscillator modes first, then the filter kinds and the routing.
int lane_key(const Voice& v) {
  int key = 0;
  for (const Oscillator& o : v.osc) key = key << 3 | (o.mode & 7);
  for (const Filter& f : v.filter) key = key << 3 | (f.mode & 7);
  return key << 2 | (v.routing & 3);
}

}  // namespace

void voice_render_independent_chains(SynthState* s) {
  int order[kSynthVoices];
  int key[kSynthVoices];
  int count = 0;
  for (int v = 0; v < kSynthVoices; ++v) {
    if (s->voice_channel[v] < 0 || voice_reads_aux(s, v)) continue;
    const int k = lane_key(s->voices[v]);
    int i = count++;
    for (; i > 0 && key[i - 1] > k; --i) {  // stable insertion
      order[i] = order[i - 1];
      key[i] = key[i - 1];
    }
    order[i] = v;
    key[i] = k;
  }
  voice_render_chains(s, order, count);
}

void voice_render_chains(SynthState* s, const int* voices, int count) {
  if (!g_lanes) {
    for (int l = 0; l < count; ++l) voice_render_chain(s, voices[l], s->voice_out[voices[l]]);
    return;
  }
#if KV_CHAIN_LANE8
  if (osc_lanes_avx2()) {
    render_groups<Lane8>(s, voices, count);
    return;
  }
#endif
  render_groups<Lanes>(s, voices, count);
}
