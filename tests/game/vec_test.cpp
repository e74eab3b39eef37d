#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "game/vec.h"

namespace {

const float nan_f = std::numeric_limits<float>::quiet_NaN();

void expect_vec(Vec3 got, Vec3 want)
{
    EXPECT_FLOAT_EQ(got.x, want.x);
    EXPECT_FLOAT_EQ(got.y, want.y);
    EXPECT_FLOAT_EQ(got.z, want.z);
}

TEST(Vec, ModHasTheSignOfTheDivisor)
{
    struct Case { float x, y, want; };
    const Case cases[] = {
        {-1.0f, 10.0f, 9.0f}, {12.5f, 10.0f, 2.5f}, {-10.0f, 10.0f, 0.0f},
        {25.0f, 10.0f, 5.0f}, {1.0f, -10.0f, -9.0f}, {-35.0f, 10.0f, 5.0f},
    };
    for (const Case& c : cases) EXPECT_FLOAT_EQ(kv::mod(c.x, c.y), c.want) << c.x << " mod " << c.y;
}

TEST(Vec, ModFormsTheProductInDouble)
{
    // In float, y * floor(x/y) would round; the double product keeps the
    // exact remainder of this large argument.
    const float x = 16777217.0f * 3.0f;  // 50331652, representable
    const float y = 7.0f;
    const double q = std::floor(static_cast<double>(x / y));
    EXPECT_EQ(kv::mod(x, y), static_cast<float>(static_cast<double>(x) - 7.0 * q));
}

TEST(Vec, MinMaxGiveTheSecondOperandOnTiesAndNaN)
{
    EXPECT_EQ(kv::min(1.0f, 2.0f), 1.0f);
    EXPECT_EQ(kv::max(1.0f, 2.0f), 2.0f);
    // Ties: the sign of zero shows which operand came back.
    EXPECT_TRUE(std::signbit(kv::min(0.0f, -0.0f)));
    EXPECT_FALSE(std::signbit(kv::min(-0.0f, 0.0f)));
    EXPECT_TRUE(std::signbit(kv::max(0.0f, -0.0f)));
    EXPECT_FALSE(std::signbit(kv::max(-0.0f, 0.0f)));
    // NaN anywhere: the second operand.
    EXPECT_EQ(kv::min(nan_f, 3.0f), 3.0f);
    EXPECT_TRUE(std::isnan(kv::min(3.0f, nan_f)));
    EXPECT_EQ(kv::max(nan_f, 3.0f), 3.0f);
    EXPECT_TRUE(std::isnan(kv::max(3.0f, nan_f)));
}

TEST(Vec, AbsClampMix)
{
    EXPECT_EQ(kv::abs(-2.5f), 2.5f);
    EXPECT_EQ(kv::abs(2.5f), 2.5f);
    EXPECT_TRUE(std::signbit(kv::abs(0.0f)));  // x > 0 fails for +0: -(+0)
    EXPECT_EQ(kv::clamp(1.5f, 0.0f, 1.0f), 1.0f);
    EXPECT_EQ(kv::clamp(-0.2f, 0.0f, 1.0f), 0.0f);
    EXPECT_EQ(kv::clamp(nan_f, 0.0f, 1.0f), 1.0f);  // min(NaN, 1) is 1
    EXPECT_FLOAT_EQ(kv::mix(2.0f, 6.0f, 0.25f), 3.0f);
}

TEST(Vec, NormalizeLengthAndZero)
{
    expect_vec(normalize(Vec3(0, 3, 4)), Vec3(0, 0.6f, 0.8f));
    const Vec3 z = normalize(Vec3(0, 0, 0));
    EXPECT_EQ(z.x, 0.0f);
    EXPECT_EQ(z.y, 0.0f);
    EXPECT_EQ(z.z, 0.0f);
    EXPECT_EQ(length(Vec3(2, 3, 6)), 7.0f);
    EXPECT_EQ(length(Vec2(3, 4)), 5.0f);
    // Square root in double, rounded once.
    const float s = 2.0f;
    EXPECT_EQ(length(Vec2(1, 1)), static_cast<float>(std::sqrt(static_cast<double>(s))));
    // The squares are summed in float: a vector this short underflows to
    // length 0 and normalises to zero like the zero vector.
    EXPECT_EQ(length(Vec3(1e-30f, 0, 0)), 0.0f);
    EXPECT_EQ(normalize(Vec3(1e-30f, 0, 0)).x, 0.0f);
}

TEST(Vec, CrossReflectDotFlatten)
{
    expect_vec(cross(Vec3(1, 0, 0), Vec3(0, 1, 0)), Vec3(0, 0, 1));
    expect_vec(reflect(Vec3(1, -1, 0), Vec3(0, 1, 0)), Vec3(1, 1, 0));
    EXPECT_EQ(dot(Vec3(1, 2, 3), Vec3(4, -5, 6)), 12.0f);
    expect_vec(flatten(Vec3(1, 2, 3)), Vec3(1, 0, 3));
    const Vec2 h = xz(Vec3(1, 2, 3));
    EXPECT_EQ(h.x, 1.0f);
    EXPECT_EQ(h.y, 3.0f);
    const Vec2 m = max(Vec2(-1, 2), 0.0f);
    EXPECT_EQ(m.x, 0.0f);
    EXPECT_EQ(m.y, 2.0f);
    expect_vec(abs(Vec3(-1, 2, -3)), Vec3(1, 2, 3));
    Vec3 a(1, 1, 1);
    a += Vec3(1, 2, 3);
    expect_vec(a, Vec3(2, 3, 4));
    expect_vec(Vec4(1, 2, 3, 4).xyz(), Vec3(1, 2, 3));
}

}  // namespace
