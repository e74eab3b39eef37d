#include "synth/reverb.h"

#include <cfenv>
#include <cmath>
#include <cstring>

namespace {

constexpr float kBias = 1.0f / 262144.0f;  // 2^-18
constexpr float kBaseGains[6] = {0.966384590f, 0.958186388f, 0.953783929f,
                                 0.950933158f, 0.994260073f, 0.998044729f};
constexpr int kSideLines = 6;

struct Side {
  float* line[kSideLines];
  int* pos;
  float* comb;
  float* low_cut;
};

Side side_of(Reverb* r, int side) {
  Side s;
  int offset = 0;
  for (int i = 0; i < side * kSideLines; ++i) offset += kReverbLengths[i];
  for (int i = 0; i < kSideLines; ++i) {
    s.line[i] = r->lines + offset;
    offset += kReverbLengths[side * kSideLines + i];
  }
  s.pos = r->pos + side * kSideLines;
  s.comb = r->comb_state + side * 4;
  s.low_cut = r->low_cut_state + side;
  return s;
}

inline float run_side(Reverb* r, const Side& s, const int* len, float x) {
  const float damping = r->damping;
  float acc = 0.0f;
  for (int k = 0; k < 4; ++k) {
    const float in = (k & 1) ? -x : x;  // combs 2 and 4 take the input inverted
    int& p = s.pos[k];
    const float c = s.line[k][p];
    float& st = s.comb[k];
    st = st + damping * (in + r->gains[k] * c - st);
    s.line[k][p] = st;
    if (++p == len[k]) p = 0;
  }
  acc = s.comb[0] + s.comb[1] + s.comb[2] + s.comb[3];
  for (int k = 4; k < 6; ++k) {
    int& p = s.pos[k];
    const float g = r->gains[k];
    const float a = s.line[k][p];
    const float w = acc + g * a;
    s.line[k][p] = w;
    acc = a - g * w;
    if (++p == len[k]) p = 0;
  }
  float& h = *s.low_cut;
  h = h + r->low_cut * (acc - h);
  return acc - h;
}

}  // namespace

void reverb_clear(Reverb* r) { std::memset(r, 0, sizeof *r); }

void reverb_setup(Reverb* r, const float* params, float rate_ratio) {
  const float tb = (params[0] + 1.0f) / 64.0f;
  const float t = tb * tb * rate_ratio;
  for (int i = 0; i < 6; ++i) r->gains[i] = std::pow(kBaseGains[i], t);
  r->damping = params[1] / 128.0f * rate_ratio;
  const float lc = params[2] / 128.0f;
  r->low_cut = lc * lc * lc * lc * rate_ratio;
  r->input_gain = params[3] / 128.0f;
}

void reverb_render(Reverb* r, const float* send, float* mix, int count) {
  const Side left = side_of(r, 0);
  const Side right = side_of(r, 1);
  std::feclearexcept(FE_UNDERFLOW);
  for (int i = 0; i < count; ++i) {
    const float x = send[i] * r->input_gain + kBias;
    mix[2 * i] += run_side(r, left, kReverbLengths, x);
    mix[2 * i + 1] += run_side(r, right, kReverbLengths + kSideLines, x);
  }
  if (std::fetestexcept(FE_UNDERFLOW)) {
    // The tail has reached the denormal range: end it at once rather than
    // let it decay slowly through denormals. Gains and coefficients stay.
    std::memset(r->pos, 0, sizeof r->pos);
    std::memset(r->comb_state, 0, sizeof r->comb_state);
    std::memset(r->low_cut_state, 0, sizeof r->low_cut_state);
    std::memset(r->lines, 0, sizeof r->lines);
  }
}
