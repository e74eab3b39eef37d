// Oscillators of voices side by side: one oscillator of up to kLanes voices
// runs over the lane buffer at once, one voice per lane, each lane doing
// exactly the scalar oscillator's operations in the same order (its samples
// are bit-identical).
#pragma once

#include "synth/lanes.h"
#include "synth/oscillator.h"

constexpr int kVoiceOscs = 3;  // oscillators of a voice

// Runs osc[l] (l < count <= kLanes) over lane l of `buf`, whose sample i of
// lane l lies at buf[kLanes * i + l]; n samples. Lanes from `count` on are
// left alone. `aux_a` and `aux_b` are the aux buses, as for osc_render.
void osc_render_lanes(Oscillator* const* osc, int count, float* buf, int n, const float* aux_a,
                      const float* aux_b);

// The oscillators of a group of voices: osc[k][l] is oscillator k of the
// voice in lane l (l < count). The same as osc_render_lanes for osc[0],
// osc[1], osc[2] in turn, sample for sample; the noise of several of them
// runs side by side.
void osc_render_voice_lanes(Oscillator* const (*osc)[kLanes], int count, float* buf, int n,
                            const float* aux_a, const float* aux_b);
