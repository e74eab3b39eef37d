// Double-precision sine and cosine written once for every runtime, so the
// camera's view direction (taken in double from float angles) is the same
// with glibc and with the Windows C runtime. Every result is within 1 ulp
// of the exact value (the correctly rounded one in about 99 cases of 100)
// for every finite argument, however large; infinities and NaN give NaN,
// and the sine keeps the sign of a zero.
#pragma once

namespace kvm {

double sin(double x);
double cos(double x);
// Both at once, sharing the argument reduction: the same values as sin(x)
// and cos(x).
void sincos(double x, double* s, double* c);

}  // namespace kvm
