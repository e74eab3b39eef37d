/*
 * Maps a 0..128 parameter exponentially: 0 gives 2^-10, 64 gives 2^-5 and 128 gives 1.
 */
#include "synth/convert.h"

#include "libm/kv_libm.h"

float synth_curve(float p) { return kvm::exp2f(10.0f * (p / 128.0f - 1.0f)); }
