// Voice and channel operations of the engine: parameter building through
// the modulation routes, unit set-up, note start, block advance and render.
#pragma once

#include "synth/synth.h"

// Reset as at initialisation: oscillators with their seeds, envelopes off,
// filters, LFOs, distortion and DC blocker cleared.
void voice_reset(SynthState* s, int v);

// Copies the patch's voice bytes into the voice's parameter array, applies
// the routes and sets up the voice's units.
void voice_build(SynthState* s, int v, const Patch* patch);

// Starts `note` at `velocity` on a voice whose parameters were just built.
void voice_start(SynthState* s, int v, int note, int velocity);

// Advances envelopes and LFOs by one block and sets the amplitude step.
void voice_advance(SynthState* s, int v);

// Renders one block of the voice and mixes it into the channel buffer.
void voice_render(SynthState* s, int v);

// The voice's mono chain for one block (oscillators, filters, distortion,
// DC blocker) into `buf`; voice_buf[1] serves as scratch.
void voice_render_chain(SynthState* s, int v, float* buf);

// Mixes a rendered block into the channel buffer with the amplitude ramp
// and the pan, and moves the amplitude on.
void voice_mix(SynthState* s, int v, const float* buf);

// True when an oscillator of the voice reads an aux bus: its chain depends
// on the channels rendered before its own.
inline bool voice_reads_aux(const SynthState* s, int v) {
  for (const Oscillator& o : s->voices[v].osc) {
    if (o.mode == kOscAuxA || o.mode == kOscAuxB) return true;
  }
  return false;
}

// Copies the patch's channel bytes, applies the routes (sources from the
// channel's most recent voice) and sets up the channel's units.
void channel_build(SynthState* s, int ch, const Patch* patch);

// Runs the channel's effect chain on the channel buffer.
void channel_effects(SynthState* s, int ch);

// Applies the routes of `patch` with destinations in [first, first + count)
// to `params` (indexed from `first`), clamping after each route. Sources
// come from voice `v` and the controllers of channel `ch`.
void apply_routes(const SynthState* s, const Patch* patch, int v, int ch, float* params,
                  int first, int count);
