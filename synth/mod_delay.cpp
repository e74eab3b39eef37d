#include "synth/mod_delay.h"

#include <cmath>
#include <cstdint>

#include "synth/convert.h"

namespace {

constexpr float kBias = 1.0f / 262144.0f;  // 2^-18
constexpr int kMaxDepth = 1023;

// Triangle of the phase (rises over the first half cycle, falls over the
// second) scaled by the depth: whole samples D and the fraction u.
inline void modulation(uint32_t psi, int depth, uint32_t* whole, float* frac) {
  uint32_t t = psi << 1;
  if (psi & 0x80000000u) t = ~t;
  const uint64_t p = static_cast<uint64_t>(t) * static_cast<uint32_t>(depth);
  *whole = static_cast<uint32_t>(p >> 32);
  *frac = synth_unit(static_cast<uint32_t>(p));
}

// The unit's fields in locals for a block: the stores into the lines are
// floats like the gains, so working on the record itself would make the
// compiler reload every field after each store. Same arithmetic, same order.
struct Tap {
  float* left_line;
  float* right_line;
  uint32_t mask, write, left_time, right_time, phase, rate, offset;
  int depth;
  float feedback;

  explicit Tap(const ModDelay* d)
      : left_line(d->left_line),
        right_line(d->right_line),
        mask(static_cast<uint32_t>(d->mask)),
        write(static_cast<uint32_t>(d->write)),
        left_time(static_cast<uint32_t>(d->left_time)),
        right_time(static_cast<uint32_t>(d->right_time)),
        phase(d->mod_phase),
        rate(d->mod_rate),
        offset(d->phase_offset),
        depth(d->depth),
        feedback(d->feedback) {}

  void save(ModDelay* d) const {
    d->write = static_cast<int>(write);
    d->mod_phase = phase;
  }

  // One stereo step: reads both taps, writes both lines, returns the wet
  // signals. The right tap reads D_R + u behind, the left one a sample less.
  // Without modulation (depth 0) the triangle always gives D = 0 and u = 0.
  template <bool kModulated>
  inline void step(float xl, float xr, float* dl, float* dr) {
    const uint32_t w = write;
    uint32_t D = 0;
    float u = 0.0f;

    if (kModulated) modulation(phase + offset, depth, &D, &u);
    const uint32_t dR = D + right_time;
    float a = right_line[(w - dR - 1) & mask];
    float b = right_line[(w - dR) & mask];
    const float wr = a + (1.0f - u) * (b - a);
    right_line[w] = xr + feedback * wr;

    if (kModulated) modulation(phase, depth, &D, &u);
    const uint32_t dL = D + left_time;
    a = left_line[(w - dL) & mask];
    b = left_line[(w - dL + 1) & mask];
    const float wl = a + (1.0f - u) * (b - a);
    left_line[w] = xl + feedback * wl;

    phase += rate;
    write = (w + 1) & mask;
    *dl = wl;
    *dr = wr;
  }
};

template <bool kModulated>
void insert_pairs(Tap& t, float dry, float wet, float* buf, int pairs) {
  for (int i = 0; i < pairs; ++i) {
    const float xl = buf[2 * i] + kBias;
    const float xr = buf[2 * i + 1] + kBias;
    float wl, wr;
    t.step<kModulated>(xl, xr, &wl, &wr);
    buf[2 * i] = dry * xl + wet * wl;
    buf[2 * i + 1] = dry * xr + wet * wr;
  }
}

// After each pair of the send: nothing, or the master DC blocker and cut.
struct NoAfter {
  void step(float*) {}
};

template <bool kModulated, typename After>
void send_samples(Tap& t, float wet, const float* in, float* bus, int count, After& after) {
  for (int i = 0; i < count; ++i) {
    const float x = in[i] + kBias;
    float wl, wr;
    t.step<kModulated>(x, x, &wl, &wr);
    bus[2 * i] += wet * wl;
    bus[2 * i + 1] += wet * wr;
    after.step(bus + 2 * i);
  }
}

template <typename After>
void render_send(ModDelay* d, const float* in, float* bus, int count, After& after) {
  Tap t(d);
  if (t.depth != 0) {
    send_samples<true>(t, d->wet, in, bus, count, after);
  } else {
    send_samples<false>(t, d->wet, in, bus, count, after);
  }
  t.save(d);
}

}  // namespace

void mod_delay_attach(ModDelay* d, float* left_line, float* right_line, int length) {
  d->left_line = left_line;
  d->right_line = right_line;
  d->mask = length - 1;
  mod_delay_reset(d);
}

void mod_delay_reset(ModDelay* d) {
  d->write = 0;
  d->mod_phase = 0;
  for (int i = 0; i <= d->mask; ++i) {
    d->left_line[i] = 0.0f;
    d->right_line[i] = 0.0f;
  }
}

void mod_delay_setup(ModDelay* d, const float* params, float rate_ratio) {
  // Samples per step of a time value: the longest base delay plus the
  // deepest modulation stay inside the line.
  const float time_scale = static_cast<float>((d->mask - kMaxDepth) / 128);
  d->wet = (params[0] - 64.0f) / 64.0f;
  d->dry = 1.0f - std::fabs(d->wet);
  d->feedback = (params[1] - 64.0f) / 64.0f;
  d->left_time = synth_round(params[2] * time_scale);
  d->right_time = synth_round(params[3] * time_scale);
  d->mod_rate = static_cast<uint32_t>(synth_round(synth_curve(params[4]) * 1973915.5f * rate_ratio));
  d->depth = synth_round(params[5] / 128.0f * 1023.0f);
  d->phase_offset = synth_fraction32((params[6] - 64.0f) / 128.0f);
}

void mod_delay_render_insert(ModDelay* d, float* buf, int pairs) {
  if (d->wet == 0.0f) return;  // off: lines, phase and write position stand still
  Tap t(d);
  if (t.depth != 0) {
    insert_pairs<true>(t, d->dry, d->wet, buf, pairs);
  } else {
    insert_pairs<false>(t, d->dry, d->wet, buf, pairs);
  }
  t.save(d);
}

void mod_delay_render_send(ModDelay* d, const float* in, float* bus, int count) {
  if (d->wet == 0.0f) return;
  NoAfter none;
  render_send(d, in, bus, count, none);
}

void mod_delay_render_send_cut(ModDelay* d, const float* in, float* bus, int count,
                               DcBlockerStereo* dc, float coef, MasterCut* m) {
  if (d->wet == 0.0f) {
    master_dc_cut_render(dc, coef, m, bus, count);
    return;
  }
  MasterCutRun<true> cut(dc, coef, m);
  render_send(d, in, bus, count, cut);
  cut.save(dc, m);
}
