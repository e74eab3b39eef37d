// Voice chains side by side: up to kLanes voices run their filters and DC
// blockers together, one voice per lane, each lane doing exactly the scalar
// chain's operations in the same order (its samples are bit-identical).
#pragma once

#include "synth/synth.h"

// Renders the chains of `count` (0..kSynthVoices) voices into
// s->voice_out[v], in groups of kLanes voices taken in the given order; all
// groups' filters and DC blockers run in one sample loop. None of the voices
// may read an aux bus.
void voice_render_chains(SynthState* s, const int* voices, int count);

// Renders the chains of every voice that reads no aux bus into
// s->voice_out[v], voices of the same make side by side.
void voice_render_independent_chains(SynthState* s);

// Lanes on (the default) or off: off renders every chain with the scalar
// code, for tests and benchmarks that compare the two. Process-wide.
void synth_use_lanes(bool on);
