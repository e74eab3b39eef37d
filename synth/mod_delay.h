// Modulated delay: two delay lines read through a triangle-modulated,
// linearly interpolated tap with feedback. Chorus, flanger or short echo as
// a channel insert; with longer lines the master echo in send form.
#pragma once

#include <cstdint>

#include "synth/master_cut.h"

struct ModDelay {
  float* left_line;
  float* right_line;
  int mask;            // line length - 1 (a power of two minus one)
  int write;           // slot written at the current sample
  int left_time;       // base delay in samples
  int right_time;
  uint32_t mod_phase;  // triangle LFO phase
  uint32_t mod_rate;   // phase step per sample
  uint32_t phase_offset;  // added to the phase for the right side
  int depth;           // modulation depth in samples
  float feedback;
  float dry;
  float wet;           // exactly 0: the unit is off
};

// Attaches two lines of `length` floats each (a power of two, at least
// 2048) and resets the unit.
void mod_delay_attach(ModDelay* d, float* left_line, float* right_line, int length);

// Write position and modulation phase to 0, both lines cleared.
void mod_delay_reset(ModDelay* d);

// Set-up from seven consecutive parameter values on the 0..128 byte scale:
// amount, feedback, left time, right time, rate, depth, phase offset. The
// time scale (samples per step of a time value) follows from the line
// length: 8 for 2048-float lines, 248 for 32768-float lines.
void mod_delay_setup(ModDelay* d, const float* params, float rate_ratio);

// Channel insert: in place on `pairs` interleaved pairs, with dry signal.
void mod_delay_render_insert(ModDelay* d, float* buf, int pairs);

// Send effect: each mono sample of `in` feeds both sides, no dry signal; the
// outputs are added to the interleaved stereo `bus` (`count` pairs).
void mod_delay_render_send(ModDelay* d, const float* in, float* bus, int count);

// The send effect, and each pair of `bus` then run through the master
// section's DC blocker `dc` (coefficient `coef`) and cut `m`, in one loop:
// the same samples as mod_delay_render_send followed by
// master_dc_cut_render, with the cut's recurrences overlapping the delay's
// work.
void mod_delay_render_send_cut(ModDelay* d, const float* in, float* bus, int count,
                               DcBlockerStereo* dc, float coef, MasterCut* m);
