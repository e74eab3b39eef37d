#include "synth/reverb.h"

#include <cfenv>
#include <cmath>
#include <cstring>
#include "libm/kv_libm.h"

namespace {

constexpr float kBias = 1.0f / 262144.0f;  // 2^-18
constexpr float kBaseGains[6] = {0.966384590f, 0.958186388f, 0.953783929f,
                                 0.950933158f, 0.994260073f, 0.998044729f};
constexpr int kSideLines = 6;

// One side's lines and state, copied into locals for a block: the delay
// lines are floats like the gains and states, so working on the record
// itself would make the compiler reload every coefficient and state after
// each store into a line. Same arithmetic, same order.
struct Side {
  float* line[kSideLines];
  int pos[kSideLines];
  float comb[4];
  float low_cut;
};

struct Coefs {
  float gains[6];
  float damping;
  float low_cut;
};

Side load_side(const Reverb* r, int side) {
  Side s;
  int offset = 0;
  for (int i = 0; i < side * kSideLines; ++i) offset += kReverbLengths[i];
  for (int i = 0; i < kSideLines; ++i) {
    s.line[i] = const_cast<float*>(r->lines) + offset;
    offset += kReverbLengths[side * kSideLines + i];
    s.pos[i] = r->pos[side * kSideLines + i];
  }
  for (int k = 0; k < 4; ++k) s.comb[k] = r->comb_state[side * 4 + k];
  s.low_cut = r->low_cut_state[side];
  return s;
}

void store_side(Reverb* r, int side, const Side& s) {
  for (int i = 0; i < kSideLines; ++i) r->pos[side * kSideLines + i] = s.pos[i];
  for (int k = 0; k < 4; ++k) r->comb_state[side * 4 + k] = s.comb[k];
  r->low_cut_state[side] = s.low_cut;
}

inline float run_side(const Coefs& co, Side& s, const int* len, float x) {
  const float damping = co.damping;
  float acc = 0.0f;
  for (int k = 0; k < 4; ++k) {
    const float in = (k & 1) ? -x : x;  // combs 2 and 4 take the input inverted
    int& p = s.pos[k];
    const float c = s.line[k][p];
    float& st = s.comb[k];
    st = st + damping * (in + co.gains[k] * c - st);
    s.line[k][p] = st;
    if (++p == len[k]) p = 0;
  }
  acc = s.comb[0] + s.comb[1] + s.comb[2] + s.comb[3];
  for (int k = 4; k < 6; ++k) {
    int& p = s.pos[k];
    const float g = co.gains[k];
    const float a = s.line[k][p];
    const float w = acc + g * a;
    s.line[k][p] = w;
    acc = a - g * w;
    if (++p == len[k]) p = 0;
  }
  float& h = s.low_cut;
  h = h + co.low_cut * (acc - h);
  return acc - h;
}

}  // namespace

void reverb_clear(Reverb* r) { std::memset(r, 0, sizeof *r); }

void reverb_setup(Reverb* r, const float* params, float rate_ratio) {
  const float tb = (params[0] + 1.0f) / 64.0f;
  const float t = tb * tb * rate_ratio;
  for (int i = 0; i < 6; ++i) r->gains[i] = kvm::powf(kBaseGains[i], t);
  r->damping = params[1] / 128.0f * rate_ratio;
  const float lc = params[2] / 128.0f;
  r->low_cut = lc * lc * lc * lc * rate_ratio;
  r->input_gain = params[3] / 128.0f;
}

void reverb_render(Reverb* r, const float* send, float* mix, int count) {
  Coefs co;
  for (int k = 0; k < 6; ++k) co.gains[k] = r->gains[k];
  co.damping = r->damping;
  co.low_cut = r->low_cut;
  const float input_gain = r->input_gain;
  Side left = load_side(r, 0);
  Side right = load_side(r, 1);
  std::feclearexcept(FE_UNDERFLOW);
  for (int i = 0; i < count; ++i) {
    const float x = send[i] * input_gain + kBias;
    mix[2 * i] += run_side(co, left, kReverbLengths, x);
    mix[2 * i + 1] += run_side(co, right, kReverbLengths + kSideLines, x);
  }
  store_side(r, 0, left);
  store_side(r, 1, right);
  if (std::fetestexcept(FE_UNDERFLOW)) {
    // The tail has reached the denormal range: end it at once rather than
    // let it decay slowly through denormals. Gains and coefficients stay.
    std::memset(r->pos, 0, sizeof r->pos);
    std::memset(r->comb_state, 0, sizeof r->comb_state);
    std::memset(r->low_cut_state, 0, sizeof r->low_cut_state);
    std::memset(r->lines, 0, sizeof r->lines);
  }
}
