#include "libm/kv_trig.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// pi/2 as three parts of 33 significant bits and a rest: n * PIO2_1,
// n * PIO2_2 and n * PIO2_3 are exact for |n| < 2^20.
constexpr double PIO2_1 = 0x1.921fb544p+0;
constexpr double PIO2_2 = 0x1.0b4611a6p-34;
constexpr double PIO2_3 = 0x1.3198a2ep-69;
constexpr double PIO2_3T = 0x1.b839a252049c1p-104;
constexpr double PIO2_1T = 0x1.0b4611a626331p-34;  // pi/2 - PIO2_1, rounded
// pi/2 as a double and the rest, 2/pi, and pi/4 rounded down.
constexpr double PIO2_HI = 0x1.921fb54442d18p+0;
constexpr double PIO2_LO = 0x1.1a62633145c07p-54;
constexpr double INV_PIO2 = 0x1.45f306dc9c883p-1;
constexpr double PIO4 = 0x1.921fb54442d18p-1;
// Below this the reduction by the three parts is exact enough; above it the
// argument is reduced with the bits of 2/pi.
constexpr double MEDIUM_LIMIT = 0x1p20;

// The first 1280 bits of 2/pi, most significant word first: enough for the
// largest double (exponent 1023) and 8 words beyond its units.
constexpr uint32_t TWO_OVER_PI[40] = {
    0xA2F9836E, 0x4E441529, 0xFC2757D1, 0xF534DDC0, 0xDB629599, 0x3C439041, 0xFE5163AB, 0xDEBBC561,
    0xB7246E3A, 0x424DD2E0, 0x06492EEA, 0x09D1921C, 0xFE1DEB1C, 0xB129A73E, 0xE88235F5, 0x2EBB4484,
    0xE99C7026, 0xB45F7E41, 0x3991D639, 0x835339F4, 0x9C845F8B, 0xBDF9283B, 0x1FF897FF, 0xDE05980F,
    0xEF2F118B, 0x5A0A6D1F, 0x6D367ECF, 0x27CB09B7, 0x4F463F66, 0x9E5FEA2D, 0x7527BAC7, 0xEBE5F17B,
    0x3D0739F7, 0x8A5292EA, 0x6BFB5FB1, 0x1F8D5D08, 0x56033046, 0xFC7B6BAB, 0xF0CFBC20, 0x9AF4361D,
};
constexpr int WORDS = 8;  // words of 2/pi used for one argument

// Taylor coefficients: sin r = r - r^3/6 + r^5 (S5 + r^2 (S7 + ...)) and
// cos r = 1 - r^2/2 + r^4/24 + r^6 (C6 + r^2 (C8 + ...)). On |r| <= pi/4 the first
// term left out is below 1e-19 of the result.
constexpr double S3 = -1.0 / 6.0, S5 = 1.0 / 120.0, S7 = -1.0 / 5040.0, S9 = 1.0 / 362880.0,
                 S11 = -1.0 / 39916800.0, S13 = 1.0 / 6227020800.0, S15 = -1.0 / 1307674368000.0,
                 S17 = 1.0 / 355687428096000.0;
constexpr double C4 = 1.0 / 24.0, C6 = -1.0 / 720.0, C8 = 1.0 / 40320.0, C10 = -1.0 / 3628800.0,
                 C12 = 1.0 / 479001600.0, C14 = -1.0 / 87178291200.0, C16 = 1.0 / 20922789888000.0,
                 C18 = -1.0 / 6402373705728000.0;

// x = quadrant * pi/2 + hi + lo, |hi + lo| <= pi/4 (a little more when the
// quotient rounds at a tie), hi + lo as an unevaluated sum.
struct Reduced {
    int quadrant;  // 0..3
    double hi, lo;
};

// s + e = a + b exactly.
inline void two_sum(double a, double b, double& s, double& e)
{
    s = a + b;
    const double bb = s - a;
    e = (a - (s - bb)) + (b - bb);
}

// p + e = a * b exactly (|a|, |b| small enough that the split does not
// overflow), without a fused multiply-add.
inline void two_prod(double a, double b, double& p, double& e)
{
    const double ta = 134217729.0 * a, tb = 134217729.0 * b;
    const double ah = ta - (ta - a), al = a - ah;
    const double bh = tb - (tb - b), bl = b - bh;
    p = a * b;
    e = ((ah * bh - p) + ah * bl + al * bh) + al * bl;
}

// z + ze = a * a exactly (|a| small enough that the split does not overflow).
inline void two_square(double a, double& z, double& ze)
{
    const double t = 134217729.0 * a;
    const double ah = t - (t - a), al = a - ah;
    z = a * a;
    ze = ((ah * ah - z) + 2.0 * ah * al) + al * al;
}

// |x| < 2^20: subtract n * pi/2. n * PIO2_1 is exact, and so is its
// difference from x (close numbers); n times the rest of pi/2 as one double
// is exact enough unless x lies within 2^-16 of its size from a multiple of
// pi/2, and then the rest is taken in two more exact steps.
Reduced reduce_medium(double x)
{
    double n = x * INV_PIO2 + 0x1.8p52;  // nearest integer, ties to even
    n -= 0x1.8p52;
    const double a = x - n * PIO2_1;
    const double w = n * PIO2_1T;
    const double hi0 = a - w;
    if (std::fabs(hi0) > std::fabs(x) * 0x1p-16) return Reduced{static_cast<int>(n) & 3, hi0, (a - hi0) - w};
    double s1, e1, s2, e2;
    two_sum(a, -(n * PIO2_2), s1, e1);
    two_sum(s1, -(n * PIO2_3), s2, e2);
    const double tail = (e1 + e2) - n * PIO2_3T;
    const double hi = s2 + tail;
    return Reduced{static_cast<int>(n) & 3, hi, (s2 - hi) + tail};
}

// The 64 bits of the little-endian number words[] from bit position low up.
inline uint64_t bits_at(const uint32_t* words, int low)
{
    const int i = low / 32, shift = low % 32;
    const uint64_t two = static_cast<uint64_t>(words[i]) | (static_cast<uint64_t>(words[i + 1]) << 32);
    if (shift == 0) return two;
    return (two >> shift) | (static_cast<uint64_t>(words[i + 2]) << (64 - shift));
}

// 2^e for a normal result.
inline double power_of_two(int e)
{
    const uint64_t bits = static_cast<uint64_t>(e + 1023) << 52;
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// |x| >= 2^20, finite: x * 2/pi modulo 4 from the integer product of x's
// significand with the few words of 2/pi that matter at x's exponent.
Reduced reduce_large(double x)
{
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    const bool negative = bits >> 63;
    const int e = static_cast<int>((bits >> 52) & 0x7FF) - 1075;  // |x| = m * 2^e
    const uint64_t m = (bits & ((uint64_t(1) << 52) - 1)) | (uint64_t(1) << 52);

    // Words before k0 only add multiples of 4 to x * 2/pi.
    const int k0 = e > 2 ? (e - 2) / 32 : 0;
    uint32_t w[WORDS];
    for (int j = 0; j < WORDS; ++j) w[j] = TWO_OVER_PI[k0 + WORDS - 1 - j];
    const uint32_t mw[2] = {static_cast<uint32_t>(m), static_cast<uint32_t>(m >> 32)};
    uint32_t product[WORDS + 3] = {};
    for (int i = 0; i < 2; ++i) {
        uint64_t carry = 0;
        for (int j = 0; j < WORDS; ++j) {
            const uint64_t t = static_cast<uint64_t>(mw[i]) * w[j] + product[i + j] + carry;
            product[i + j] = static_cast<uint32_t>(t);
            carry = t >> 32;
        }
        product[i + WORDS] = static_cast<uint32_t>(carry);
    }
    // |x| * 2/pi = product * 2^-p (up to the words left out, far below the
    // 128 bits of fraction taken here).
    const int p = 32 * (k0 + WORDS) - e;
    int quadrant = static_cast<int>(bits_at(product, p) & 3);
    uint64_t fh = bits_at(product, p - 64), fl = bits_at(product, p - 128);
    bool flip = negative;
    if (fh >> 63) {  // fraction >= 1/2: the next quadrant, fraction - 1
        quadrant = (quadrant + 1) & 3;
        fl = ~fl + 1;
        fh = ~fh + (fl == 0);
        flip = !flip;
    }
    double hi = 0.0, lo = 0.0;
    if (fh | fl) {
        int shift = 0;
        while (!(fh >> 63)) {
            fh = (fh << 1) | (fl >> 63);
            fl <<= 1;
            ++shift;
        }
        // fraction = (fh * 2^64 + fl) * 2^(-128 - shift)
        const double a = static_cast<double>(fh >> 11) * power_of_two(-53 - shift);
        const double b = static_cast<double>(((fh & 0x7FF) << 53) | (fl >> 11)) * power_of_two(-117 - shift);
        const double ah = a + b, al = (a - ah) + b;
        double r, re;
        two_prod(ah, PIO2_HI, r, re);
        re += ah * PIO2_LO + al * PIO2_HI;
        hi = r + re;
        lo = (r - hi) + re;
    }
    if (flip) hi = -hi, lo = -lo;
    if (negative) quadrant = (4 - quadrant) & 3;
    return Reduced{quadrant, hi, lo};
}

Reduced reduce(double x) { return std::fabs(x) < MEDIUM_LIMIT ? reduce_medium(x) : reduce_large(x); }

// The kernels on |hi + lo| <= pi/4 (a little more after a tie), given
// z + ze = hi^2 exactly.

// sin(hi + lo) = hi + hi^3 (-1/6 + ...) + lo (1 - hi^2/2).
inline double kernel_sin(double hi, double lo, double z)
{
    const double p = S5 + z * (S7 + z * (S9 + z * (S11 + z * (S13 + z * (S15 + z * S17)))));
    return hi + ((z * hi) * (S3 + z * p) + (lo - 0.5 * z * lo));
}

// cos(hi + lo) = 1 - hi^2/2 + hi^4 (1/24 + ...) - hi lo, with the rounding
// errors of hi^2 and of the subtraction from 1 carried along.
inline double kernel_cos(double hi, double lo, double z, double ze)
{
    const double q = C6 + z * (C8 + z * (C10 + z * (C12 + z * (C14 + z * (C16 + z * C18)))));
    const double hz = 0.5 * z;
    const double w = 1.0 - hz;
    return w + ((((1.0 - w) - hz) - 0.5 * ze) + ((z * z) * (C4 + z * q) - hi * lo));
}

inline double kernel_sin(double hi, double lo) { return kernel_sin(hi, lo, hi * hi); }

inline double kernel_cos(double hi, double lo)
{
    double z, ze;
    two_square(hi, z, ze);
    return kernel_cos(hi, lo, z, ze);
}

}  // namespace

namespace kvm {

double sin(double x)
{
    const double ax = std::fabs(x);
    if (ax <= PIO4) return ax < 0x1p-26 ? x : kernel_sin(x, 0.0);
    if (!(ax < INFINITY)) return x - x;
    const Reduced r = reduce(x);
    switch (r.quadrant) {
    case 0: return kernel_sin(r.hi, r.lo);
    case 1: return kernel_cos(r.hi, r.lo);
    case 2: return -kernel_sin(r.hi, r.lo);
    default: return -kernel_cos(r.hi, r.lo);
    }
}

double cos(double x)
{
    const double ax = std::fabs(x);
    if (ax <= PIO4) return kernel_cos(x, 0.0);
    if (!(ax < INFINITY)) return x - x;
    const Reduced r = reduce(x);
    switch (r.quadrant) {
    case 0: return kernel_cos(r.hi, r.lo);
    case 1: return -kernel_sin(r.hi, r.lo);
    case 2: return -kernel_cos(r.hi, r.lo);
    default: return kernel_sin(r.hi, r.lo);
    }
}

void sincos(double x, double* s, double* c)
{
    const double ax = std::fabs(x);
    if (ax <= PIO4) {
        double z, ze;
        two_square(x, z, ze);
        *s = ax < 0x1p-26 ? x : kernel_sin(x, 0.0, z);
        *c = kernel_cos(x, 0.0, z, ze);
        return;
    }
    if (!(ax < INFINITY)) {
        *s = *c = x - x;
        return;
    }
    const Reduced r = reduce(x);
    double z, ze;
    two_square(r.hi, z, ze);
    const double sr = kernel_sin(r.hi, r.lo, z), cr = kernel_cos(r.hi, r.lo, z, ze);
    switch (r.quadrant) {
    case 0: *s = sr, *c = cr; break;
    case 1: *s = cr, *c = -sr; break;
    case 2: *s = -sr, *c = -cr; break;
    default: *s = -cr, *c = sr; break;
    }
}

}  // namespace kvm
