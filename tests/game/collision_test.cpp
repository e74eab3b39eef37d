/*
 * Checks the level's signed distance field and the helpers built on it, without any game state.
 * collision_sdf is probed at fixed points of the level; negative values mean the point lies inside
 * solid geometry. The primitive and combining functions are checked with hand-worked values, and
 * collision_normal is checked for unit length and direction. sphere_cast is checked for a hit, a
 * miss, running out of steps, and starting inside geometry.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "game/collision.h"

namespace {

TEST(Collision, FieldAtKnownPoints)
{
    struct Case { Vec3 p; float want; const char* what; };
    const Case cases[] = {
        {{0, 1, -10}, 1.25f, "above the floor slab"},
        {{0, 0, 0}, 2.0f, "central slot above the plane y = -2"},
        {{20, 0, 0}, 0.25f, "above the slab in the hall"},
        {{38, 5, 0}, -2.0f, "inside the thick outer wall"},
        {{19, 0.5f, 10}, 0.75f, "jump-pad platform is not solid"},
        {{0, -3, 0}, -1.0f, "below the plane of the slot"},
        {{26, 3, 25}, 0.6f, "one unit from a pillar outside the hall"},
        {{33, 3, 0}, 1.5f, "1.5 from the inner face of the outer wall"},
    };
    for (const Case& c : cases) EXPECT_NEAR(collision_sdf(c.p), c.want, 1e-5f) << c.what;
}

TEST(Collision, Primitives)
{
    // A point 3 out on x from a unit box is 2 away. The centre of a (1, 2, 3) box is 1 from its
    // nearest face. The point (2, 2, 0) is sqrt(2) from the box's edge.
    EXPECT_FLOAT_EQ(sdBox(Vec3(3, 0, 0), Vec3(1, 1, 1)), 2.0f);
    EXPECT_FLOAT_EQ(sdBox(Vec3(0, 0, 0), Vec3(1, 2, 3)), -1.0f);
    EXPECT_FLOAT_EQ(sdBox(Vec3(2, 2, 0), Vec3(1, 1, 1)), std::sqrt(2.0f));
    // The point (3, 0, 4) lies 5 out radially, and 5 - 1 = 4. The point (0, 3, 0) lies 3 up, and 3
    // - 1 = 2.
    EXPECT_FLOAT_EQ(sdCappedCylinder(Vec3(3, 0, 4), Vec2(1, 1)), 4.0f);
    EXPECT_FLOAT_EQ(sdCappedCylinder(Vec3(0, 3, 0), Vec2(1, 1)), 2.0f);
    // For the plane with normal (0, 1, 0) and offset 2, the point at y 1 gives 1 + 2 = 3.
    EXPECT_FLOAT_EQ(sdPlane(Vec3(5, 1, 7), Vec4(0, 1, 0, 2)), 3.0f);
    // Both results agree with max(-a, b): max(-1, 3) = 3 and max(1, 0.5) = 1.
    EXPECT_FLOAT_EQ(opSubtraction(1.0f, 3.0f), 3.0f);
    EXPECT_FLOAT_EQ(opSubtraction(-1.0f, 0.5f), 1.0f);
    // Far apart, the smooth union is the plain minimum; equal, it dips by k/4.
    EXPECT_FLOAT_EQ(opSmoothUnion(1.0f, 5.0f, 0.5f), 1.0f);
    EXPECT_FLOAT_EQ(opSmoothUnion(2.0f, 2.0f, 0.5f), 2.0f - 0.125f);
}

TEST(Collision, NormalIsUnitAndPointsOutOfTheSurface)
{
    struct Case { Vec3 p; Vec3 want; };
    const Case cases[] = {
        {{0, 1, -10}, {0, 1, 0}},    // floor
        {{33, 3, 0}, {-1, 0, 0}},    // inner face of the +x wall
        {{26, 3, 25}, {1, 0, 0}},    // pillar at (25, 25)
        {{0, 0, 0}, {0, 1, 0}},      // bottom of the central slot is y = -2
    };
    for (const Case& c : cases) {
        const Vec3 n = collision_normal(c.p);
        EXPECT_NEAR(length(n), 1.0f, 1e-5f);
        EXPECT_NEAR(n.x, c.want.x, 1e-3f);
        EXPECT_NEAR(n.y, c.want.y, 1e-3f);
        EXPECT_NEAR(n.z, c.want.z, 1e-3f);
    }
}

TEST(Collision, SphereCastOneStepToTheFloor)
{
    // The arguments are origin, direction, step count, radius and maximum distance. Clearance at
    // the start is 1.25, and minus the radius of 1 that gives one step of 0.25. The sphere lands
    // at y 0.75, where the clearance equals the radius.
    const MarchResult m = sphere_cast(Vec3(0, 1, -10), Vec3(0, -1, 0), 100, 1.0f, 10.0f);
    EXPECT_TRUE(m.hit);
    EXPECT_FLOAT_EQ(m.distance, 0.25f);
    EXPECT_FLOAT_EQ(m.position.x, 0.0f);
    EXPECT_FLOAT_EQ(m.position.y, 0.75f);
    EXPECT_FLOAT_EQ(m.position.z, -10.0f);
    EXPECT_NEAR(m.normal.y, 1.0f, 1e-3f);
}

TEST(Collision, SphereCastStopsPastMaxDistance)
{
    // Straight up from the floor of the hall: the ceiling is far away.
    const MarchResult m = sphere_cast(Vec3(0, 1, -10), Vec3(0, 1, 0), 100, 0.5f, 3.0f);
    EXPECT_FALSE(m.hit);
    // The march stops only after passing the 3.0 limit, so the distance it reports exceeds the
    // limit.
    EXPECT_GT(m.distance, 3.0f);
}

TEST(Collision, SphereCastFromFarOutsideStopsAtOnce)
{
    const MarchResult m = sphere_cast(Vec3(200, 0, 0), Vec3(-1, 0, 0), 100, 0.5f, 1000.0f);
    EXPECT_FALSE(m.hit);
    // At x = 200 no step is taken, so the distance stays 0 and the position stays at the origin.
    EXPECT_EQ(m.distance, 0.0f);
    EXPECT_EQ(m.position.x, 200.0f);
}

TEST(Collision, SphereCastOutOfStepsStaysHit)
{
    const MarchResult m = sphere_cast(Vec3(0, 1, -10), Vec3(1, 0, 0), 1, 0.5f, 100.0f);
    // With a single step the cast still reports a hit, so running out of steps counts as a hit.
    EXPECT_TRUE(m.hit);
    EXPECT_GT(m.distance, 0.0f);
}

TEST(Collision, SphereCastInsideGeometryMarchesBackwards)
{
    // Radius larger than the clearance: the first step is negative.
    const MarchResult m = sphere_cast(Vec3(0, 1, -10), Vec3(0, -1, 0), 100, 2.0f, 10.0f);
    EXPECT_TRUE(m.hit);
    // The first step is 1.25 - 2 = -0.75, so the sphere moves against the -y direction, up to y
    // 1.75, and still reports a hit.
    EXPECT_NEAR(m.distance, -0.75f, 1e-4f);
    EXPECT_NEAR(m.position.y, 1.75f, 1e-4f);
}

}  // namespace
