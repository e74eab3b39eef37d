// Floating-point environment of the engine: exceptions masked, rounding to
// nearest. Set on entry to every engine call, the caller's restored on exit.
#pragma once

#include <cfenv>

struct SynthFpScope {
  fenv_t saved;
};

void synth_fp_enter(SynthFpScope* scope);
void synth_fp_leave(const SynthFpScope* scope);
