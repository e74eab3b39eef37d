// Float sample to 16-bit PCM as the game's output stream converts it:
// multiplied by the output scale (32768 x volume), rounded to the nearest
// integer with ties to even, clamped to -32600..+32600.
#pragma once

#include <cmath>
#include <cstdint>

inline int16_t song_sample_to_pcm16(float sample, float scale) {
    float v = std::nearbyint(sample * scale); // default rounding: nearest, ties to even
    if (!(v > -32600.0f)) v = -32600.0f;      // NaN lands here too
    if (v > 32600.0f) v = 32600.0f;
    return int16_t(v);
}
