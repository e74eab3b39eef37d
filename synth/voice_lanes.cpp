#include "synth/voice_lanes.h"

#include <cstring>

#include "synth/filter_kernel.h"
#include "synth/osc_lanes.h"
#include "synth/voice.h"

// The per-sample steps go inline into the sample loops: called, they pass
// their registers through memory.
#if defined(__GNUC__) || defined(__clang__)
#define KV_STEP inline __attribute__((always_inline))
#else
#define KV_STEP inline
#endif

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

int kind_bits(Filter* const* flt, int lanes, int first, int last) {
  int bits = 0;
  for (int l = 0; l < kLanes; ++l) {
    if (!(lanes >> l & 1)) continue;
    const int kind = flt[l]->mode & 7;
    if (kind >= first && kind <= last) bits |= 1 << l;
  }
  return bits;
}

// The filters of one slot (0 or 1) across a group, loaded for a block:
// state-variable lanes and ladder lanes run side by side in the same
// registers and each lane takes the output of its own kind. The lanes of
// neither kind (bypass, or past the group) pass their input through. Lanes
// of the other kind run with zero coefficients from zero state, so their
// values stay small and finite; they are discarded.
struct FilterLanes {
  Lanes f, q, low, band;
  Lanes is_low, is_band, is_high, is_notch, svf_mine;
  Lanes k, m, r, x1, y1, y2, y3, y4;
  Lanes ladder_high, ladder_mine;
  int svf, ladder;       // lane bits of each kind
  bool svf_low_only;     // every state-variable lane is a low-pass
  bool svf_every;        // every voice of the group is a state-variable lane
  bool ladder_low_only;  // every ladder lane is a low-pass
  bool ladder_every;     // every voice of the group is a ladder lane

  // `lanes`: the lanes whose filter runs; `used`: the group's voices.
  void load(Filter* const* flt, int lanes, int used) {
    svf = kind_bits(flt, lanes, kFilterLowPass, kFilterPeak);
    ladder = kind_bits(flt, lanes, kFilterLadderLowPass, kFilterLadderHighPass);
    alignas(16) float v[12][kLanes] = {};
    for (int l = 0; l < kLanes; ++l) {
      if (svf >> l & 1) {
        v[0][l] = flt[l]->f;
        v[1][l] = flt[l]->q;
        v[2][l] = flt[l]->low;
        v[3][l] = flt[l]->band;
      } else if (ladder >> l & 1) {
        const Filter& d = *flt[l];
        v[4][l] = d.k;
        v[5][l] = d.m;
        v[6][l] = d.R;
        v[7][l] = d.x1;
        v[8][l] = d.y1;
        v[9][l] = d.y2;
        v[10][l] = d.y3;
        v[11][l] = d.y4;
      }
    }
    f = lanes_load(v[0]);
    q = lanes_load(v[1]);
    low = lanes_load(v[2]);
    band = lanes_load(v[3]);
    k = lanes_load(v[4]);
    m = lanes_load(v[5]);
    r = lanes_load(v[6]);
    x1 = lanes_load(v[7]);
    y1 = lanes_load(v[8]);
    y2 = lanes_load(v[9]);
    y3 = lanes_load(v[10]);
    y4 = lanes_load(v[11]);
    const int lo = kind_bits(flt, svf, kFilterLowPass, kFilterLowPass);
    is_low = lanes_mask(lo);
    is_band = lanes_mask(kind_bits(flt, svf, kFilterBandPass, kFilterBandPass));
    is_high = lanes_mask(kind_bits(flt, svf, kFilterHighPass, kFilterHighPass));
    is_notch = lanes_mask(kind_bits(flt, svf, kFilterNotch, kFilterNotch));
    svf_mine = lanes_mask(svf);
    const int lh = kind_bits(flt, ladder, kFilterLadderHighPass, kFilterLadderHighPass);
    ladder_high = lanes_mask(lh);
    ladder_mine = lanes_mask(ladder);
    svf_low_only = lo == svf;
    svf_every = svf == used;
    ladder_low_only = lh == 0;
    ladder_every = ladder == used;
  }

  // One sample: each lane's filter output, or `x` where no filter runs.
  KV_STEP Lanes tick(Lanes x) {
    Lanes y = x;
    if (svf) {
      Lanes high;
      svf_tick(x, f, q, low, band, high);
      Lanes s = low;
      if (!svf_low_only) {
        s = high + band + low;  // peak
        s = lanes_select(is_notch, high + low, s);
        s = lanes_select(is_high, high, s);
        s = lanes_select(is_band, band, s);
        s = lanes_select(is_low, low, s);
      }
      y = svf_every ? s : lanes_select(svf_mine, s, y);
    }
    if (ladder) {
      ladder_tick(x, k, m, r, x1, y1, y2, y3, y4);
      const Lanes s = ladder_low_only ? y4 : lanes_select(ladder_high, x - y4, y4);
      y = ladder_every ? s : lanes_select(ladder_mine, s, y);
    }
    return y;
  }

  void store(Filter* const* flt) const {
    alignas(16) float v[7][kLanes];
    lanes_store(v[0], low);
    lanes_store(v[1], band);
    lanes_store(v[2], x1);
    lanes_store(v[3], y1);
    lanes_store(v[4], y2);
    lanes_store(v[5], y3);
    lanes_store(v[6], y4);
    for (int l = 0; l < kLanes; ++l) {
      Filter& d = *flt[l];
      if (svf >> l & 1) {
        d.low = v[0][l];
        d.band = v[1][l];
      } else if (ladder >> l & 1) {
        d.x1 = v[2][l];
        d.y1 = v[3][l];
        d.y2 = v[4][l];
        d.y3 = v[5][l];
        d.y4 = v[6][l];
      }
    }
  }
};

// One group's chain after the oscillators: filter 0, filter 1 in parallel
// (mixed) or in series, and the DC blocker, each lane in its voice's order.
struct GroupChain {
  FilterLanes f0, f1;
  Lanes g1, g2, parallel_mask;
  Lanes dc_x, dc_y;
  Lanes x_last;
  float* buf;        // the group's interleaved samples
  int count;         // voices in the group
  int parallel;      // lane bits of parallel routing
  int distorted;     // lane bits with a distortion stage
  bool second;       // filter 1 runs or mixes in some lane
  bool dc;           // the DC blocker runs in the filter loop (no distortion)
  Voice* voice[kLanes];
  float* out[kLanes];

  void load_dc() {
    alignas(16) float xp[kLanes] = {}, yp[kLanes] = {};
    for (int l = 0; l < count; ++l) {
      xp[l] = voice[l]->dc.x_prev;
      yp[l] = voice[l]->dc.y_prev;
    }
    dc_x = lanes_load(xp);
    dc_y = lanes_load(yp);
  }
  void store_dc() const {
    alignas(16) float xp[kLanes], yp[kLanes];
    lanes_store(xp, dc_x);
    lanes_store(yp, dc_y);
    for (int l = 0; l < count; ++l) {
      voice[l]->dc.x_prev = xp[l];
      voice[l]->dc.y_prev = yp[l];
    }
  }

  // The stages of a group run skewed, each on its own sample: filter 0 on
  // sample i, filter 1 on sample i - 1 and the DC blocker on sample i - 2,
  // so that within one step of the loop the three recurrences do not wait
  // on each other. Each stage reads what the stage before it stored in the
  // buffer one step earlier; `x_last` keeps the input of filter 0 for the
  // parallel lanes' filter 1.
  KV_STEP void filter0(int i) {
    float* p = buf + kLanes * i;
    const Lanes x = lanes_load(p);
    x_last = x;
    lanes_store(p, f0.tick(x));
  }
  KV_STEP void filter1(int i) {
    float* p = buf + kLanes * i;
    const Lanes a = lanes_load(p);
    const Lanes in = parallel ? lanes_select(parallel_mask, x_last, a) : a;
    const Lanes b = f1.tick(in);
    lanes_store(p, parallel ? lanes_select(parallel_mask, a * g1 + b * g2, b) : b);
  }
  KV_STEP void dc_step(int i, Lanes coef) {
    float* p = buf + kLanes * i;
    lanes_store(p, dc_blocker_step(lanes_load(p), dc_x, dc_y, coef));
  }
};

void load_group(SynthState* s, const int* voices, int count, float* buf, GroupChain* g) {
  g->buf = buf;
  g->count = count;
  Filter* f0[kLanes];
  Filter* f1[kLanes];
  int serial = 0;
  g->parallel = 0;
  g->distorted = 0;
  alignas(16) float g1[kLanes] = {}, g2[kLanes] = {};
  for (int l = 0; l < kLanes; ++l) {
    Voice& v = s->voices[voices[l < count ? l : 0]];
    f0[l] = &v.filter[0];
    f1[l] = &v.filter[1];
    if (l >= count) continue;
    g->voice[l] = &v;
    g->out[l] = s->voice_out[voices[l]];
    if (v.routing == 2) g->parallel |= 1 << l;
    else if (v.routing != 0) serial |= 1 << l;
    if (v.dist.mode != kDistOff) g->distorted |= 1 << l;
    g1[l] = v.filter1_gain;
    g2[l] = v.filter2_gain;
  }
  const int used = (1 << count) - 1;
  g->f0.load(f0, used, used);
  g->f1.load(f1, g->parallel | serial, used);
  g->second = g->parallel || g->f1.svf || g->f1.ladder;
  g->g1 = lanes_load(g1);
  g->g2 = lanes_load(g2);
  g->parallel_mask = lanes_mask(g->parallel);
  g->dc = !g->distorted;
  g->load_dc();
}

void store_group(GroupChain* g) {
  Filter* f0[kLanes];
  Filter* f1[kLanes];
  for (int l = 0; l < kLanes; ++l) {
    Voice* v = g->voice[l < g->count ? l : 0];
    f0[l] = &v->filter[0];
    f1[l] = &v->filter[1];
  }
  g->f0.store(f0);
  g->f1.store(f1);
  g->store_dc();
}

void render_oscillators(SynthState* s, const GroupChain& g, int n) {
  std::memset(g.buf, 0, sizeof(float) * kLanes * n);
  for (int k = 0; k < 3; ++k) {
    Oscillator* osc[kLanes];
    for (int l = 0; l < g.count; ++l) osc[l] = &g.voice[l]->osc[k];
    osc_render_lanes(osc, g.count, g.buf, n, s->aux_a, s->aux_b);
  }
}

// Every group's chain in one sample loop: the groups' recurrences are
// independent, so the processor overlaps them instead of waiting on one
// group's latency at a time. Groups with a distortion stage run it after
// their filters and their DC blockers in a second loop.
void render_groups(SynthState* s, const int* voices, int count) {
  const int n = s->rates.block_len;
  const Lanes coef = s->rates.dc_coef;
  constexpr int kGroups = kSynthVoices / kLanes;
  GroupChain groups[kGroups];
  GroupChain* distorted[kGroups];
  int group_count = 0, distorted_count = 0;
  for (int i = 0; i < count; i += kLanes) {
    GroupChain& g = groups[group_count];
    load_group(s, voices + i, count - i < kLanes ? count - i : kLanes, s->lane_buf[group_count], &g);
    render_oscillators(s, g, n);
    if (g.distorted) distorted[distorted_count++] = &g;
    ++group_count;
  }
  for (int i = 0; i < n + 2; ++i) {
    for (int k = 0; k < group_count; ++k) {
      GroupChain& g = groups[k];
      if (g.dc && i >= 2) g.dc_step(i - 2, coef);
      if (g.second && i >= 1 && i <= n) g.filter1(i - 1);
      if (i < n) g.filter0(i);
    }
  }
  for (int k = 0; k < distorted_count; ++k) {
    GroupChain& g = *distorted[k];
    deinterleave(g.buf, g.out, g.count, n, s->voice_buf[1]);
    for (int l = 0; l < g.count; ++l) {
      if (g.distorted >> l & 1) distortion_render_mono(&g.voice[l]->dist, g.out[l], n);
    }
    interleave(g.out, g.count, g.buf, n);
  }
  if (distorted_count) {
    for (int i = 0; i < n; ++i) {
      for (int k = 0; k < distorted_count; ++k) {
        distorted[k]->dc_step(i, coef);
      }
    }
  }
  for (int k = 0; k < group_count; ++k) {
    store_group(&groups[k]);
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
  render_groups(s, voices, count);
}
