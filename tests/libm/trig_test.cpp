// The double sine and cosine of kv_libm: exact values at edge and hard
// arguments, and agreement with glibc over many arguments of every size.
#include <gtest/gtest.h>

#include "libm/kv_trig.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>

namespace {

// Distance in ulps between two finite doubles of any signs.
int64_t ulps_apart(double a, double b)
{
    auto order = [](double d) {
        int64_t i;
        std::memcpy(&i, &d, sizeof i);
        return i < 0 ? std::numeric_limits<int64_t>::min() - i : i;
    };
    const int64_t d = order(a) - order(b);
    return d < 0 ? -d : d;
}

struct Case {
    double x, sin, cos;  // the exact sine and cosine rounded to nearest (from a 2000-bit evaluation)
};

// Zeros, subnormals, the switch to the kernels at pi/4, multiples of pi/2,
// both sides of the switch to the long reduction at 2^20, the largest float
// (a yaw that has turned for ever) and double, and 6381956970095103 * 2^797,
// the double closest to a multiple of pi/2 (the reduction's hardest case).
const Case CASES[] = {
    {0x0p+0, 0x0.0p+0, 0x1.0000000000000p+0},
    {0x0.0000000000001p-1022, 0x0.0000000000001p-1022, 0x1.0000000000000p+0},
    {0x1p-1022, 0x1.0000000000000p-1022, 0x1.0000000000000p+0},
    {0x1p-27, 0x1.0000000000000p-27, 0x1.0000000000000p+0},
    {0x1p-26, 0x1.0000000000000p-26, 0x1.fffffffffffffp-1},
    {0x1p-1, 0x1.eaee8744b05f0p-2, 0x1.c1528065b7d50p-1},
    {0x1.921fb54442d18p-1, 0x1.6a09e667f3bccp-1, 0x1.6a09e667f3bcdp-1},
    {0x1.921fb54442d19p-1, 0x1.6a09e667f3bcdp-1, 0x1.6a09e667f3bccp-1},
    {0x1.921fb54442d18p+0, 0x1.0000000000000p+0, 0x1.1a62633145c07p-54},
    {0x1.921fb54442d18p+1, 0x1.1a62633145c07p-53, -0x1.0000000000000p+0},
    {0x1.921fb54442d18p+2, -0x1.1a62633145c07p-52, 0x1.0000000000000p+0},
    {0x1.921fb6p+0, 0x1.ffffffffffff7p-1, -0x1.777a5cf72ceccp-25},
    {0x1.e848p+19, -0x1.6664b2568d867p-2, 0x1.df9df9906d32cp-1},
    {0x1.fffffffffffffp+19, 0x1.526ccb2de52a8p-2, 0x1.e33ada9352c61p-1},
    {0x1p+20, 0x1.526ccb2fc8656p-2, 0x1.e33ada92fe2aep-1},
    {0x1.0f0cf064dd592p+73, -0x1.b453ab76bf397p-1, 0x1.0be2cef01c8f4p-1},
    {0x1.6ac5b262ca1ffp+849, 0x1.0000000000000p+0, -0x1.14ae72e6ba22fp-61},
    {0x1.fffffep+127, -0x1.0b33665089575p-1, 0x1.b4bf2c79bdfcep-1},
    {0x1.fffffffffffffp+1023, 0x1.452fc98b34e97p-8, -0x1.fffe62ecfab75p-1},
    {-0x1.8p+1, -0x1.210386db6d55bp-3, -0x1.fae04be85e5d2p-1},
    {-0x1.4p+50, -0x1.35924c4c0e482p-1, 0x1.97cf84b6d83a6p-1},
};

TEST(Trig, ExactAtEdgeAndHardArguments)
{
    for (const Case& c : CASES) {
        for (double sign : {1.0, -1.0}) {
            const double x = sign * c.x;
            EXPECT_EQ(kvm::sin(x), sign * c.sin) << std::hexfloat << "sin " << x;
            EXPECT_EQ(kvm::cos(x), c.cos) << std::hexfloat << "cos " << x;
            double s = 0.0, co = 0.0;
            kvm::sincos(x, &s, &co);
            EXPECT_EQ(s, sign * c.sin) << std::hexfloat << "sincos " << x;
            EXPECT_EQ(co, c.cos) << std::hexfloat << "sincos " << x;
        }
    }
}

TEST(Trig, ZerosKeepTheirSignAndNonFiniteGivesNaN)
{
    EXPECT_TRUE(std::signbit(kvm::sin(-0.0)));
    EXPECT_FALSE(std::signbit(kvm::sin(0.0)));
    const double bad[] = {INFINITY, -INFINITY, std::numeric_limits<double>::quiet_NaN()};
    for (double x : bad) {
        EXPECT_TRUE(std::isnan(kvm::sin(x))) << x;
        EXPECT_TRUE(std::isnan(kvm::cos(x))) << x;
        double s = 0.0, c = 0.0;
        kvm::sincos(x, &s, &c);
        EXPECT_TRUE(std::isnan(s) && std::isnan(c)) << x;
    }
}

#ifdef __GLIBC__
// glibc's sine and cosine are correctly rounded but in rare cases; ours are
// within 1 ulp and correctly rounded in about 99% of cases: the two never
// differ by more than 1 ulp, and nearly always agree.
TEST(Trig, AgreesWithGlibcWithinOneUlp)
{
    std::mt19937_64 random(20261216);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    struct Range {
        const char* name;
        int count;
        double (*draw)(std::mt19937_64&, std::uniform_real_distribution<double>&);
    };
    const Range ranges[] = {
        // Angles of a camera: a few turns either way.
        {"|x| < 8", 200000, [](std::mt19937_64& r, std::uniform_real_distribution<double>& u) { return 8.0 * u(r); }},
        // Every binade from 2^-30 to 2^60.
        {"2^-30..2^60", 200000,
         [](std::mt19937_64& r, std::uniform_real_distribution<double>& u) {
             return std::ldexp(u(r), static_cast<int>(r() % 90) - 30);
         }},
        // Floats of any size, as the camera's float angles reach the functions.
        {"floats", 100000,
         [](std::mt19937_64& r, std::uniform_real_distribution<double>&) {
             float f;
             do {
                 const uint32_t b = static_cast<uint32_t>(r());
                 std::memcpy(&f, &b, sizeof f);
             } while (!std::isfinite(f));
             return static_cast<double>(f);
         }},
        // Doubles of any size.
        {"doubles", 100000,
         [](std::mt19937_64& r, std::uniform_real_distribution<double>&) {
             double d;
             do {
                 const uint64_t b = r();
                 std::memcpy(&d, &b, sizeof d);
             } while (!std::isfinite(d));
             return d;
         }},
    };
    for (const Range& range : ranges) {
        int equal = 0, worst = 0;
        double worst_x = 0.0;
        for (int i = 0; i < range.count; ++i) {
            const double x = range.draw(random, unit);
            double s = 0.0, c = 0.0;
            kvm::sincos(x, &s, &c);
            ASSERT_EQ(s, kvm::sin(x)) << std::hexfloat << x;
            ASSERT_EQ(c, kvm::cos(x)) << std::hexfloat << x;
            const int64_t ds = ulps_apart(s, std::sin(x)), dc = ulps_apart(c, std::cos(x));
            equal += (ds == 0) + (dc == 0);
            if (ds > worst || dc > worst) worst = static_cast<int>(ds > dc ? ds : dc), worst_x = x;
        }
        EXPECT_LE(worst, 1) << range.name << std::hexfloat << ": worst at " << worst_x;
        // Measured: 99.0% to 99.2% of the results are equal in every range.
        EXPECT_GT(equal, 2 * range.count * 985 / 1000) << range.name << ": " << equal << " of " << 2 * range.count;
    }
}
#endif

}  // namespace
