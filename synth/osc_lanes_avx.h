// The 256-bit oscillator lanes (AVX2): saw, pulse, sine and noise of a
// whole group of kLanes voices per instruction. osc_render_lanes calls them
// when osc_lanes_avx2() is on, which it is from start-up where the processor
// has AVX2.
#pragma once

#include "synth/lanes.h"
#include "synth/oscillator.h"

#if KV_LANES_SSE2 && (defined(__GNUC__) || defined(__clang__))
#define KV_LANES_AVX2 1
#else
#define KV_LANES_AVX2 0
#endif

bool osc_lanes_avx2_available();  // the processor has AVX2 (and the build the code)
bool osc_lanes_avx2();            // the 256-bit oscillators are in use
// Turns them on (where available) or off for the whole process, as for tests
// that compare both paths; not while a synthesizer renders.
void osc_lanes_use_avx2(bool on);

// Oscillator o[l] of the mode over lane l of `buf` for the lanes whose bit
// is set in `bits` (buf and n as for osc_render_lanes). Only while
// osc_lanes_avx2() is on.
void osc_saw_lanes_avx2(Oscillator* const* o, int bits, float* buf, int n);
void osc_pulse_lanes_avx2(Oscillator* const* o, int bits, float* buf, int n);
void osc_sine_lanes_avx2(Oscillator* const* o, int bits, float* buf, int n);
void osc_noise_lanes_avx2(Oscillator* const* o, int bits, float* buf, int n);
