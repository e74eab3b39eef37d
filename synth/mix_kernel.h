// A voice's mono block into the stereo channel buffer: amplitude ramp,
// pan and the denormal bias, the same operations in the same order on
// every path (scalar, four samples per 128-bit step, eight per 256-bit one
// where osc_lanes_avx2() is on).
#pragma once

// With x(i) = buf[stride * i]: out[2 i] += x(i) * (a0 + i * step) * pl + bias
// and out[2 i + 1] += x(i) * (a0 + i * step) * pr + bias for i < n. Stride 1
// is a mono buffer; stride kLanes reads one lane of an interleaved group
// buffer (buf pointing at the lane's first sample) without deinterleaving it.
void mix_mono_block(float* out, const float* buf, int stride, int n, float a0, float step, float pl,
                    float pr, float bias);
