// Oscillators of voices side by side: one oscillator of up to kLanes voices
// runs over the lane buffer at once, one voice per lane, each lane doing
// exactly the scalar oscillator's operations in the same order (its samples
// are bit-identical).
#pragma once

#include "synth/oscillator.h"

// Runs osc[l] (l < count <= kLanes) over lane l of `buf`, whose sample i of
// lane l lies at buf[kLanes * i + l]; n samples. Lanes from `count` on are
// left alone. `aux_a` and `aux_b` are the aux buses, as for osc_render.
void osc_render_lanes(Oscillator* const* osc, int count, float* buf, int n, const float* aux_a,
                      const float* aux_b);
