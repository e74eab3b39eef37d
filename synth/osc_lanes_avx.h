// The 256-bit oscillator lanes (AVX2): saw, pulse, sine, noise and phase
// modulation of a whole group of kLanes voices per instruction. osc_render_lanes calls them
// when osc_lanes_avx2() is on, which it is from start-up where the processor
// has AVX2.
#pragma once

#include "synth/lanes.h"
#include "synth/oscillator.h"

// WebAssembly (Emscripten, whose SSE2 headers map onto its 128-bit SIMD) has
// no 256-bit registers: there the functions are the stubs that say so.
#if KV_LANES_SSE2 && (defined(__GNUC__) || defined(__clang__)) && !defined(__EMSCRIPTEN__)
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
// osc_lanes_avx2() is on. The interval waves take the lanes of both in one
// pass: saw/triangle where bit l of `saw` is set, pulse where it is in `pulse`.
void osc_interval_lanes_avx2(Oscillator* const* o, int saw, int pulse, float* buf, int n);
void osc_sine_lanes_avx2(Oscillator* const* o, int bits, float* buf, int n);
void osc_noise_lanes_avx2(Oscillator* const* o, int bits, float* buf, int n);
void osc_phase_mod_lanes_avx2(Oscillator* const* o, int bits, float* buf, int n);
// The noise of `slots` (1..3) oscillators at once without the combine:
// o[k][l] is lane l of oscillator k, used where bit l of bits[k] is set; its
// values go to v[k][kLanes * i + l] (32-byte aligned, n samples).
void osc_noise_values_avx2(Oscillator* const* const* o, const int* bits, int slots, float* const* v, int n);
// Combines such values v into the buffer in the lanes whose bit is set, as
// the oscillator's mode does (add, or multiply where it rings).
void osc_combine_lanes_avx2(Oscillator* const* o, int bits, const float* v, float* buf, int n);
