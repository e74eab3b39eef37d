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

// One side for `count` samples of the send bus, its output added to every
// second float of `mix`. The block is cut where a line wraps, so inside a
// piece every line is read and written at consecutive slots and no
// position needs a wrap test per sample.
void run_side(const Coefs& co, Side& s, const int* len, const float* send, float input_gain,
              float* mix, int count) {
  // Locals: stores into the lines would otherwise force every state and
  // coefficient back to memory after each sample.
  const float damping = co.damping, low_cut = co.low_cut;
  const float g1 = co.gains[0], g2 = co.gains[1], g3 = co.gains[2], g4 = co.gains[3];
  const float g5 = co.gains[4], g6 = co.gains[5];
  float s1 = s.comb[0], s2 = s.comb[1], s3 = s.comb[2], s4 = s.comb[3];
  float h = s.low_cut;
  for (int i = 0; i < count;) {
    int piece = count - i;
    for (int k = 0; k < kSideLines; ++k) {
      if (len[k] - s.pos[k] < piece) piece = len[k] - s.pos[k];
    }
    float* const c1 = s.line[0] + s.pos[0];
    float* const c2 = s.line[1] + s.pos[1];
    float* const c3 = s.line[2] + s.pos[2];
    float* const c4 = s.line[3] + s.pos[3];
    float* const a1 = s.line[4] + s.pos[4];
    float* const a2 = s.line[5] + s.pos[5];
    const float* const in = send + i;
    float* const out = mix + 2 * i;
    for (int j = 0; j < piece; ++j) {
      const float x = in[j] * input_gain + kBias;
      // Combs 2 and 4 take the input inverted.
      s1 = s1 + damping * (x + g1 * c1[j] - s1);
      c1[j] = s1;
      s2 = s2 + damping * (-x + g2 * c2[j] - s2);
      c2[j] = s2;
      s3 = s3 + damping * (x + g3 * c3[j] - s3);
      c3[j] = s3;
      s4 = s4 + damping * (-x + g4 * c4[j] - s4);
      c4[j] = s4;
      float acc = s1 + s2 + s3 + s4;
      const float p1 = a1[j];
      const float w1 = acc + g5 * p1;
      a1[j] = w1;
      acc = p1 - g5 * w1;
      const float p2 = a2[j];
      const float w2 = acc + g6 * p2;
      a2[j] = w2;
      acc = p2 - g6 * w2;
      h = h + low_cut * (acc - h);
      out[2 * j] += acc - h;
    }
    for (int k = 0; k < kSideLines; ++k) {
      s.pos[k] += piece;
      if (s.pos[k] == len[k]) s.pos[k] = 0;
    }
    i += piece;
  }
  s.comb[0] = s1;
  s.comb[1] = s2;
  s.comb[2] = s3;
  s.comb[3] = s4;
  s.low_cut = h;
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
  // The sides share nothing but their input: one after the other.
  run_side(co, left, kReverbLengths, send, input_gain, mix, count);
  run_side(co, right, kReverbLengths + kSideLines, send, input_gain, mix + 1, count);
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
