/*
 * Steps a block-rate envelope whose level runs on 0..128 and is scaled by amplify into output.
 * env_setup derives coefficients from six parameters and returns early when they match the last
 * set. env_advance then moves the state by the gate: attack adds a fixed step, while decay,
 * sustain and release multiply the level.
 */
#include "synth/envelope.h"

#include <cmath>
#include <cstring>
#include "libm/kv_libm.h"

namespace {
constexpr float kFloor = 1.0f / 8192.0f;  // 2^-13 on the 0..128 scale ends the envelope
}

void env_setup(Envelope* e, const float* p) {
  if (e->setup_known && std::memcmp(e->setup_params, p, sizeof e->setup_params) == 0) return;
  std::memcpy(e->setup_params, p, sizeof e->setup_params);
  e->setup_known = 1;
  // For example, p[0] = 0 gives a step of 128, so the attack finishes in one block; p[0] = 128
  // gives 2^-5, so it takes 4096 blocks.
  e->attack_inc = kvm::exp2f(7.0f - 3.0f * p[0] / 32.0f);
  e->decay_factor = 1.0f - kvm::exp2f(-11.0f * p[1] / 128.0f);
  e->sustain_level = p[2];
  e->sustain_factor = kvm::exp2f((p[3] - 64.0f) * 0.0019375f);
  e->release_factor = 1.0f - kvm::exp2f(-11.0f * p[4] / 128.0f);
  e->amplify = p[5] / 128.0f;
}

void env_advance(Envelope* e, int gate) {
  // A state that gives way hands over to the next state's handler within
  // the same block.
  switch (e->state) {
    case kEnvAttack:
      if (!gate) goto release;
      goto attack;
    case kEnvDecay:
      if (!gate) goto release;
      e->level *= e->decay_factor;
      // The sustain test comes before the floor test, so a sustain level above 2^-13 catches the
      // fall and holds it.
      if (e->sustain_level >= e->level) {
        e->level = e->sustain_level;
        e->state = kEnvSustain;
      } else if (e->level <= kFloor) {
        e->level = 0.0f;
        e->state = kEnvOff;
      }
      break;
    case kEnvSustain:
      if (!gate) goto release;
      e->level *= e->sustain_factor;
      if (e->level <= kFloor) {
        e->level = 0.0f;
        e->state = kEnvOff;
      } else if (e->level >= 128.0f) {
        e->level = 128.0f;
      }
      break;
    case kEnvRelease:
      // A gate during release restarts the attack from the current level, not from zero.
      if (gate) goto attack;
      goto release;
    default:  // off
      if (gate) goto attack;
      e->state = kEnvOff;
      e->level = 0.0f;
      break;
  }
  e->output = e->level * e->amplify;
  return;

attack:
  e->state = kEnvAttack;
  e->level += e->attack_inc;
  if (e->level >= 128.0f) {
    e->level = 128.0f;
    e->state = kEnvDecay;
  }
  e->output = e->level * e->amplify;
  return;

release:
  e->state = kEnvRelease;
  e->level *= e->release_factor;
  if (e->level <= kFloor) {
    e->level = 0.0f;
    e->state = kEnvOff;
  }
  e->output = e->level * e->amplify;
}

void env_reset(Envelope* e) { e->state = kEnvOff; }

void env_note_on(Envelope* e) { e->state = kEnvAttack; }
