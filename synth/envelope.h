// Block-rate envelope: attack, decay, sustain, release on a 0..128 level.
#pragma once

enum EnvState : int {
  kEnvOff = 0,
  kEnvAttack = 1,
  kEnvDecay = 2,
  kEnvSustain = 3,
  kEnvRelease = 4,
};

struct Envelope {
  float output;  // level * amplify
  int state;
  float level;  // 0..128
  float attack_inc;
  float decay_factor;
  float sustain_level;
  float sustain_factor;
  float release_factor;
  float amplify;  // 0..1
  // The parameters of the last set-up: the same parameters give the same
  // values, so a set-up with unchanged parameters has nothing to do.
  int setup_known;
  float setup_params[6];
};

// Set-up from six parameter values (attack, decay, sustain, sustain time,
// release, amplify) on the 0..128 byte scale.
void env_setup(Envelope* e, const float* params);
void env_advance(Envelope* e, int gate);
// Off; the level stays as it is.
void env_reset(Envelope* e);
// Attack; the level stays as it is.
void env_note_on(Envelope* e);
