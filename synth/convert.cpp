#include "synth/convert.h"

#include <cmath>
#include "libm/kv_libm.h"

float synth_curve(float p) { return kvm::exp2f(10.0f * (p / 128.0f - 1.0f)); }

// The engine runs with rounding to nearest, so lrint rounds ties to even.
int synth_round(float x) { return static_cast<int>(std::lrint(x)); }

uint32_t synth_fraction32(float x) {
  const long long v = std::llrint(x * 2147483648.0f);
  return static_cast<uint32_t>(static_cast<unsigned long long>(v) * 2u);
}
