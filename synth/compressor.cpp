#include "synth/compressor.h"

#include <cmath>
#include <cstring>

#include "synth/convert.h"
#include "libm/kv_libm.h"

namespace {

constexpr float kBias = 1.0f / 262144.0f;      // 2^-18
constexpr float kRmsNorm = 0.0110485433f;      // 1 / sqrt(8192)
constexpr float kInfinity = __builtin_huge_valf();

// The running sum can drift a hair below zero by rounding once a loud
// stretch has left the window; the root must never see that.
inline float rms_level(float sum) { return std::sqrt(sum > 0.0f ? sum : 0.0f) * kRmsNorm; }

inline float peak_follow(float level, float m) {
  const float decayed = level * kCompPeakDecay + kBias;
  return m > decayed ? m : decayed;
}

}  // namespace

void compressor_init(Compressor* c) {
  std::memset(c, 0, sizeof *c);  // no large temporary: this may run on the sound thread
  c->mode_code = 2;
  c->prev_mode_code = 0;
}

void compressor_setup(Compressor* c, const float* params) {
  c->mode_code = ((synth_round(params[0]) - 1) & 5) + 2 * synth_round(params[1]);
  if (c->mode_code != c->prev_mode_code) {
    c->prev_mode_code = c->mode_code;
    c->peak_left = c->peak_right = 0.0f;
    c->rms_sum_left = c->rms_sum_right = 0.0f;
    for (float& v : c->rms_window) v = 0.0f;
    c->gain_left = c->gain_right = 1.0f;
  }
  c->look_ahead = synth_round(params[3] * 44.0999985f);
  if (c->look_ahead > kCompLookAheadPairs - 1) c->look_ahead = kCompLookAheadPairs - 1;
  if (c->look_ahead < 0) c->look_ahead = 0;
  const float T = 8.0f * synth_curve(params[4]);
  c->threshold_recip = 1.0f / T;
  c->output_gain = (synth_round(params[2]) != 0 ? 1.0f : T) * kvm::exp2f((params[8] - 64.0f) / 16.0f);
  c->ratio = params[5] / 128.0f;
  c->attack_coef = kvm::exp2f(-12.0f * params[6] / 128.0f);
  c->release_coef = kvm::exp2f(-16.0f * params[7] / 128.0f);
}

namespace {

// The detector of each mode (mode code & 3), one pair at a time: the levels
// the gain stage compares with 1, for the left and the right side. Each
// reads only its pair and its own state, so it runs inside the gain loop:
// its recurrence and the gains' overlap.
template <int kMode>
struct Detector;

template <>
struct Detector<0> {  // peak, linked on the mid signal
  float level;
  explicit Detector(const Compressor* c) : level(c->peak_left) {}
  void step(const float* x, float inv_t, float* dl, float* dr) {
    const float m = std::fabs((x[0] + x[1]) / 2.0f);
    level = peak_follow(level, m);
    *dl = *dr = level * inv_t;
  }
  void save(Compressor* c) const { c->peak_left = level; }
};

template <>
struct Detector<kCompModeRms> {  // RMS, linked: the first 8192 floats are a mono window
  float sum;
  int pos;
  float* window;
  explicit Detector(Compressor* c) : sum(c->rms_sum_left), pos(c->rms_pos), window(c->rms_window) {}
  void step(const float* x, float inv_t, float* dl, float* dr) {
    const float m = (x[0] + x[1]) / 2.0f + kBias;
    const float m2 = m * m;
    sum = sum - window[pos] + m2;
    window[pos] = m2;
    pos = (pos + 1) & (kCompRmsWindow - 1);
    *dl = *dr = rms_level(sum) * inv_t;
  }
  void save(Compressor* c) const {
    c->rms_sum_left = sum;
    c->rms_pos = pos;
  }
};

template <>
struct Detector<kCompModeSeparate> {  // peak per side
  float ll, lr;
  explicit Detector(const Compressor* c) : ll(c->peak_left), lr(c->peak_right) {}
  void step(const float* x, float inv_t, float* dl, float* dr) {
    ll = peak_follow(ll, std::fabs(x[0]));
    lr = peak_follow(lr, std::fabs(x[1]));
    *dl = ll * inv_t;
    *dr = lr * inv_t;
  }
  void save(Compressor* c) const {
    c->peak_left = ll;
    c->peak_right = lr;
  }
};

template <>
struct Detector<kCompModeRms | kCompModeSeparate> {  // RMS per side, one shared window position
  float sl, sr;
  int pos;
  float* window;
  explicit Detector(Compressor* c)
      : sl(c->rms_sum_left), sr(c->rms_sum_right), pos(c->rms_pos), window(c->rms_window) {}
  void step(const float* x, float inv_t, float* dl, float* dr) {
    const float ml = x[0] + kBias;
    const float mr = x[1] + kBias;
    const float ml2 = ml * ml;
    const float mr2 = mr * mr;
    sl = sl - window[2 * pos] + ml2;
    window[2 * pos] = ml2;
    sr = sr - window[2 * pos + 1] + mr2;
    window[2 * pos + 1] = mr2;
    *dl = rms_level(sl) * inv_t;
    *dr = rms_level(sr) * inv_t;
    pos = (pos + 1) & (kCompRmsWindow - 1);
  }
  void save(Compressor* c) const {
    c->rms_sum_left = sl;
    c->rms_sum_right = sr;
    c->rms_pos = pos;
  }
};

// Before each pair: nothing, or the master DC blocker and cut.
struct NoBefore {
  void step(float*) {}
};

template <int kMode, typename Before>
void render_mode(Compressor* c, float* buf, int pairs, Before& before) {
  Detector<kMode> det(c);
  const int la = c->look_ahead;
  const float inv_t = c->threshold_recip;
  const float ratio = c->ratio;
  const float og = c->output_gain;
  // Locals: the stores into the look-ahead line would otherwise make the
  // compiler reload the coefficients for every sample.
  const float attack = c->attack_coef;
  const float release = c->release_coef;
  float* const line = c->look_ahead_line;
  // Both sides run over the block from the same ring position, each on its
  // own gain; they touch disjoint samples and slots, so one loop carries
  // both (two independent dependency chains instead of one after the other).
  int pos = c->look_ahead_pos;
  float gl = c->gain_left;
  float gr = c->gain_right;
  // The delay line: the sample `la` + 1 pairs back out, this one in.
  auto delay = [&](float* x, float* delayed_l, float* delayed_r) {
    float* slot = &line[2 * pos];
    *delayed_l = slot[0];
    *delayed_r = slot[1];
    slot[0] = x[0] * inv_t;
    slot[1] = x[1] * inv_t;
    ++pos;
    if (pos > la) pos = 0;  // a ring of look-ahead + 1 entries
  };
  int i = 0;
  if (ratio == 0.0f && gl == 1.0f && gr == 1.0f) {
    // A compressor that cannot compress: with ratio 0 the target gain is
    // 1 / (1 + 0 * (d - 1)) = 1 or 1 for every finite level d, so gains of
    // exactly 1 stay exactly 1 and each output is the delayed sample times
    // the output gain (times 1). The detector still runs (its state is
    // kept); the division and the gains' recurrence are left out. A level
    // that is not finite (an infinite input) makes the target NaN: from
    // that sample on the block takes the full loop.
    for (; i < pairs; ++i) {
      float* x = &buf[2 * i];
      before.step(x);
      float dl, dr;
      det.step(x, inv_t, &dl, &dr);
      float delayed_l, delayed_r;
      delay(x, &delayed_l, &delayed_r);
      if (!(dl < kInfinity && dr < kInfinity)) {
        const float tl = dl < 1.0f ? 1.0f : 1.0f / (1.0f + ratio * (dl - 1.0f));
        const float tr = dr < 1.0f ? 1.0f : 1.0f / (1.0f + ratio * (dr - 1.0f));
        gl = gl + (tl < gl ? attack : release) * (tl - gl);
        gr = gr + (tr < gr ? attack : release) * (tr - gr);
        x[0] = delayed_l * og * gl;
        x[1] = delayed_r * og * gr;
        ++i;
        break;
      }
      x[0] = delayed_l * og;
      x[1] = delayed_r * og;
    }
  }
  for (; i < pairs; ++i) {
    float* x = &buf[2 * i];
    before.step(x);
    float dl, dr;
    det.step(x, inv_t, &dl, &dr);
    float delayed_l, delayed_r;
    delay(x, &delayed_l, &delayed_r);
    const float tl = dl < 1.0f ? 1.0f : 1.0f / (1.0f + ratio * (dl - 1.0f));
    const float tr = dr < 1.0f ? 1.0f : 1.0f / (1.0f + ratio * (dr - 1.0f));
    gl = gl + (tl < gl ? attack : release) * (tl - gl);
    gr = gr + (tr < gr ? attack : release) * (tr - gr);
    x[0] = delayed_l * og * gl;
    x[1] = delayed_r * og * gr;
  }
  det.save(c);
  c->gain_left = gl;
  c->gain_right = gr;
  c->look_ahead_pos = pos;
}

template <typename Before>
void render(Compressor* c, float* buf, int pairs, Before& before) {
  switch (c->mode_code & 3) {
    case 0: render_mode<0>(c, buf, pairs, before); break;
    case kCompModeRms: render_mode<kCompModeRms>(c, buf, pairs, before); break;
    case kCompModeSeparate: render_mode<kCompModeSeparate>(c, buf, pairs, before); break;
    default: render_mode<kCompModeRms | kCompModeSeparate>(c, buf, pairs, before); break;
  }
}

}  // namespace

void compressor_render(Compressor* c, float* buf, float* /*detector*/, int pairs) {
  if (c->mode_code & kCompModeOff) return;  // off: no delay, no state change
  NoBefore none;
  render(c, buf, pairs, none);
}

void compressor_render_cut(Compressor* c, float* buf, int pairs, DcBlockerStereo* dc, float coef,
                           MasterCut* m) {
  if (c->mode_code & kCompModeOff) {
    master_dc_cut_render(dc, coef, m, buf, pairs);
    return;
  }
  MasterCutRun<true> cut(dc, coef, m);
  render(c, buf, pairs, cut);
  cut.save(dc, m);
}
