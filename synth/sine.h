// Polynomial sine shared by the phase-modulation oscillator and the LFOs.
#pragma once

#include <cstdint>

// S(x): sine of any x by reduction modulo 2*pi, fold and a 7th-order
// polynomial.
float synth_sine(float x);

// Sine of a 32-bit phase (a full cycle is 2^32), folded on the integer phase.
float synth_sine_phase(uint32_t phase);
