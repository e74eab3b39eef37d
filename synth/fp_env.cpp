#include "synth/fp_env.h"

void synth_fp_enter(SynthFpScope* scope) {
  // feholdexcept saves the environment, clears the flags and masks every
  // exception (non-stop mode).
  feholdexcept(&scope->saved);
  fesetround(FE_TONEAREST);
}

void synth_fp_leave(const SynthFpScope* scope) { fesetenv(&scope->saved); }
