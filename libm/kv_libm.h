// The single-precision functions of the C library that the game, the
// synthesizer and the speech voice call, written once for every runtime:
// glibc and the Windows C runtime differ in the last bit of some float
// results, which would make the song and the game differ between the Linux
// and the Windows builds. Each function takes its argument to double,
// evaluates there (where both runtimes agree far below a float's last bit)
// and rounds once to float, so the result is the correctly rounded one but
// for arguments whose exact result lies within a double's rounding error of
// a float rounding boundary.
#pragma once

#include <cmath>

namespace kvm {

inline float exp2f(float x) { return static_cast<float>(std::exp2(static_cast<double>(x))); }
inline float expf(float x) { return static_cast<float>(std::exp(static_cast<double>(x))); }
inline float sinf(float x) { return static_cast<float>(std::sin(static_cast<double>(x))); }
inline float cosf(float x) { return static_cast<float>(std::cos(static_cast<double>(x))); }
inline float atanf(float x) { return static_cast<float>(std::atan(static_cast<double>(x))); }
inline float powf(float x, float y) {
    return static_cast<float>(std::pow(static_cast<double>(x), static_cast<double>(y)));
}

}  // namespace kvm
