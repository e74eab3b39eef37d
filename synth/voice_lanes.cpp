#include "synth/voice_lanes.h"

#include <cstring>

#include "synth/filter_kernel.h"
#include "synth/osc_lanes.h"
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

int kind_bits(Filter* const* flt, int lanes, int first, int last) {
  int bits = 0;
  for (int l = 0; l < kLanes; ++l) {
    if (!(lanes >> l & 1)) continue;
    const int kind = flt[l]->mode & 7;
    if (kind >= first && kind <= last) bits |= 1 << l;
  }
  return bits;
}

// State-variable filters of the lanes in `lanes`, loaded for a block.
struct SvfLanes {
  Lanes f, q, low, band;
  Lanes is_low, is_band, is_high, is_notch, mine;
  int lanes;

  SvfLanes(Filter* const* flt, int bits) : lanes(bits) {
    alignas(16) float fv[kLanes] = {}, qv[kLanes] = {}, lo[kLanes] = {}, bd[kLanes] = {};
    for (int l = 0; l < kLanes; ++l) {
      if (!(bits >> l & 1)) continue;
      fv[l] = flt[l]->f;
      qv[l] = flt[l]->q;
      lo[l] = flt[l]->low;
      bd[l] = flt[l]->band;
    }
    f = lanes_load(fv);
    q = lanes_load(qv);
    low = lanes_load(lo);
    band = lanes_load(bd);
    is_low = lanes_mask(kind_bits(flt, bits, kFilterLowPass, kFilterLowPass));
    is_band = lanes_mask(kind_bits(flt, bits, kFilterBandPass, kFilterBandPass));
    is_high = lanes_mask(kind_bits(flt, bits, kFilterHighPass, kFilterHighPass));
    is_notch = lanes_mask(kind_bits(flt, bits, kFilterNotch, kFilterNotch));
    mine = lanes_mask(bits);
  }

  // One sample: the filter's output in its lanes, `x` in the others.
  Lanes tick(Lanes x) {
    Lanes high;
    svf_tick(x, f, q, low, band, high);
    Lanes y = high + band + low;  // peak
    y = lanes_select(is_notch, high + low, y);
    y = lanes_select(is_high, high, y);
    y = lanes_select(is_band, band, y);
    y = lanes_select(is_low, low, y);
    return lanes_select(mine, y, x);
  }

  void store(Filter* const* flt) const {
    alignas(16) float lo[kLanes], bd[kLanes];
    lanes_store(lo, low);
    lanes_store(bd, band);
    for (int l = 0; l < kLanes; ++l) {
      if (!(lanes >> l & 1)) continue;
      flt[l]->low = lo[l];
      flt[l]->band = bd[l];
    }
  }
};

// The lanes outside `lanes` get the input: filter_pass copies it there
// (bypass) before any pass runs.
void svf_pass(Filter* const* flt, int lanes, const float* in, float* out, int n) {
  SvfLanes svf(flt, lanes);
  for (int i = 0; i < n; ++i) lanes_store(out + kLanes * i, svf.tick(lanes_load(in + kLanes * i)));
  svf.store(flt);
}

// Two state-variable filter sets in series over `buf`, in one loop: the
// second set's recurrence runs alongside the first one's instead of after
// it.
void svf_serial_pass(Filter* const* first, int first_lanes, Filter* const* second,
                     int second_lanes, float* buf, int n) {
  SvfLanes a(first, first_lanes), b(second, second_lanes);
  for (int i = 0; i < n; ++i) {
    float* p = buf + kLanes * i;
    lanes_store(p, b.tick(a.tick(lanes_load(p))));
  }
  a.store(first);
  b.store(second);
}

void ladder_pass(Filter* const* flt, int lanes, const float* in, float* out, int n) {
  alignas(16) float k[kLanes] = {}, m[kLanes] = {}, r[kLanes] = {};
  alignas(16) float st[5][kLanes] = {};
  for (int l = 0; l < kLanes; ++l) {
    if (!(lanes >> l & 1)) continue;
    const Filter& f = *flt[l];
    k[l] = f.k;
    m[l] = f.m;
    r[l] = f.R;
    st[0][l] = f.x1;
    st[1][l] = f.y1;
    st[2][l] = f.y2;
    st[3][l] = f.y3;
    st[4][l] = f.y4;
  }
  const Lanes K = lanes_load(k), M = lanes_load(m), R = lanes_load(r);
  const Lanes is_high = lanes_mask(kind_bits(flt, lanes, kFilterLadderHighPass, kFilterLadderHighPass));
  const Lanes mine = lanes_mask(lanes);
  Lanes x1 = lanes_load(st[0]), y1 = lanes_load(st[1]), y2 = lanes_load(st[2]);
  Lanes y3 = lanes_load(st[3]), y4 = lanes_load(st[4]);
  for (int i = 0; i < n; ++i) {
    const Lanes s = lanes_load(in + kLanes * i);
    ladder_tick(s, K, M, R, x1, y1, y2, y3, y4);
    const Lanes y = lanes_select(is_high, s - y4, y4);
    lanes_store(out + kLanes * i, lanes_select(mine, y, lanes_load(out + kLanes * i)));
  }
  lanes_store(st[0], x1);
  lanes_store(st[1], y1);
  lanes_store(st[2], y2);
  lanes_store(st[3], y3);
  lanes_store(st[4], y4);
  for (int l = 0; l < kLanes; ++l) {
    if (!(lanes >> l & 1)) continue;
    Filter& f = *flt[l];
    f.x1 = st[0][l];
    f.y1 = st[1][l];
    f.y2 = st[2][l];
    f.y3 = st[3][l];
    f.y4 = st[4][l];
  }
}

// filter_render for the lanes in `lanes`; the other lanes of `out` keep
// their values when in == out and get the input otherwise.
void filter_pass(Filter* const* flt, int lanes, const float* in, float* out, int n) {
  if (in != out) std::memcpy(out, in, sizeof(float) * kLanes * n);  // bypass
  const int svf = kind_bits(flt, lanes, kFilterLowPass, kFilterPeak);
  const int ladder = kind_bits(flt, lanes, kFilterLadderLowPass, kFilterLadderHighPass);
  if (svf) svf_pass(flt, svf, in, out, n);
  if (ladder) ladder_pass(flt, ladder, in, out, n);
}

void dc_pass(DcBlocker* const* dc, int count, float* buf, int n, float coef) {
  alignas(16) float xp[kLanes] = {}, yp[kLanes] = {};
  for (int l = 0; l < count; ++l) {
    xp[l] = dc[l]->x_prev;
    yp[l] = dc[l]->y_prev;
  }
  Lanes x = lanes_load(xp), y = lanes_load(yp);
  const Lanes c = coef;
  for (int i = 0; i < n; ++i)
    lanes_store(buf + kLanes * i, dc_blocker_step(lanes_load(buf + kLanes * i), x, y, c));
  lanes_store(xp, x);
  lanes_store(yp, y);
  for (int l = 0; l < count; ++l) {
    dc[l]->x_prev = xp[l];
    dc[l]->y_prev = yp[l];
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
  for (int i = 0; i < count; i += kLanes) {
    voice_render_chains(s, order + i, count - i < kLanes ? count - i : kLanes);
  }
}

void voice_render_chains(SynthState* s, const int* voices, int count) {
  if (!g_lanes || count == 1) {
    for (int l = 0; l < count; ++l) voice_render_chain(s, voices[l], s->voice_out[voices[l]]);
    return;
  }
  const int n = s->rates.block_len;
  float* a = s->lane_buf[0];
  float* b = s->lane_buf[1];
  Voice* vo[kLanes] = {};
  float* out[kLanes] = {};
  Filter* f0[kLanes] = {};
  Filter* f1[kLanes] = {};
  DcBlocker* dc[kLanes] = {};
  const int all = (1 << count) - 1;
  int parallel = 0, serial = 0, distorted = 0;
  alignas(16) float g1[kLanes] = {}, g2[kLanes] = {};
  for (int l = 0; l < count; ++l) {
    Voice& v = s->voices[voices[l]];
    vo[l] = &v;
    out[l] = s->voice_out[voices[l]];
    f0[l] = &v.filter[0];
    f1[l] = &v.filter[1];
    dc[l] = &v.dc;
    if (v.routing == 2) parallel |= 1 << l;
    else if (v.routing != 0) serial |= 1 << l;
    if (v.dist.mode != kDistOff) distorted |= 1 << l;
    g1[l] = v.filter1_gain;
    g2[l] = v.filter2_gain;
  }
  std::memset(a, 0, sizeof(float) * kLanes * n);
  for (int k = 0; k < 3; ++k) {
    Oscillator* osc[kLanes];
    for (int l = 0; l < count; ++l) osc[l] = &vo[l]->osc[k];
    osc_render_lanes(osc, count, a, n, s->aux_a, s->aux_b);
  }

  if (parallel) filter_pass(f1, parallel, a, b, n);
  const int serial_svf = kind_bits(f1, serial, kFilterLowPass, kFilterPeak);
  if (serial_svf && !parallel && !kind_bits(f0, all, kFilterLadderLowPass, kFilterLadderHighPass) &&
      !kind_bits(f1, serial, kFilterLadderLowPass, kFilterLadderHighPass)) {
    // Only state-variable filters: both stages in one loop.
    svf_serial_pass(f0, kind_bits(f0, all, kFilterLowPass, kFilterPeak), f1, serial_svf, a, n);
    serial = 0;
  } else {
    filter_pass(f0, all, a, a, n);
  }
  if (parallel) {
    const Lanes G1 = lanes_load(g1), G2 = lanes_load(g2), mine = lanes_mask(parallel);
    for (int i = 0; i < n; ++i) {
      const Lanes x = lanes_load(a + kLanes * i);
      const Lanes mixed = x * G1 + lanes_load(b + kLanes * i) * G2;
      lanes_store(a + kLanes * i, lanes_select(mine, mixed, x));
    }
  }
  if (serial) filter_pass(f1, serial, a, a, n);

  if (distorted) {
    deinterleave(a, out, count, n, s->voice_buf[1]);
    for (int l = 0; l < count; ++l) {
      if (distorted >> l & 1) distortion_render_mono(&vo[l]->dist, out[l], n);
    }
    interleave(out, count, a, n);
  }
  dc_pass(dc, count, a, n, s->rates.dc_coef);
  deinterleave(a, out, count, n, s->voice_buf[1]);
}
