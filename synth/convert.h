// Conversions of parameter values (0..128 byte scale) shared by the units.
#pragma once

#include <cstdint>

// f(p) = 2^(10 (p/128 - 1)): 2^-10 at 0, 2^(-10/128) at 127.
float synth_curve(float p);

// Nearest integer, ties to even.
int synth_round(float x);

// round(x * 2^31) * 2 modulo 2^32: x as a fraction of a 32-bit cycle.
uint32_t synth_fraction32(float x);

// Unit fraction of a 32-bit quantity: the top 23 bits as a binary fraction.
inline float synth_unit(uint32_t x) {
  return static_cast<float>(x >> 9) * (1.0f / 8388608.0f);
}
