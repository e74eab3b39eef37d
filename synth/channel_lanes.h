// Channel chains side by side: the effect chains of channels that read no
// aux bus run together, stage by stage, with the recurrences that bound
// their speed (the two DC blockers and the bass boost) in lanes: one side
// of one channel per lane, each lane doing exactly the scalar operations in
// the same order, so every sample is bit-identical to the chain run alone.
#pragma once

#include "synth/synth.h"

// Runs the effect chains of `count` channels in place on their buffers
// s->chain_buf[ch], as channel_effects would one after another. None of
// them may receive from an aux bus: their chains must depend on nothing
// the other channels do in this block.
void channel_chains(SynthState* s, const int* channels, int count);

// Channel lanes on (the default) or off: off runs every channel's chain
// alone, in channel order, for tests and benchmarks that compare the two.
// Process-wide.
void synth_use_channel_lanes(bool on);
bool synth_channel_lanes_on();
