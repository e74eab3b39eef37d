/*
 * Tests update_balls and pack_balls on the global balls array set up by the GameTest fixture.
 * Helpers park the unused slots weightless at one spot and build the player, then each test runs
 * steps and checks positions, velocities and on_ground. The checked numbers show a gravity of 60
 * per second squared, steps capped at 0.03 s, a floor slab whose top is at y = -0.25, and grounded
 * speed halved even on a zero step.
 */
#include <cstring>

#include "game/balls.h"
#include "game/collision.h"
#include "game_fixture.h"

namespace {

using BallsTest = GameTest;

// A ball in free air, far from all geometry and from the other slots.
constexpr Vec3 FREE_AIR(0.0f, 10.0f, -10.0f);

// A keep of -1 matches no slot, so every ball is parked. All parked balls share one position.
void park_other_balls(int keep)
{
    // Everything else rests weightless and motionless, so it cannot change.
    for (int i = 0; i < NR_BALLS; ++i) {
        if (i == keep) continue;
        balls[i].gravity = false;
        balls[i].position = Vec3(0.0f, 5.0f, 20.0f);
    }
}

// Both runs start from the same saved state and must match byte for byte, so a 0.1 step is cut to
// 0.03. Ball 2 reaches the floor within the step, so the clamp must also hold through a collision.
TEST_F(BallsTest, StepIsClampedTo30Milliseconds)
{
    for (BallState& b : balls) b.position = FREE_AIR;
    balls[1].velocity = Vec3(3, 0, 1);
    balls[2].position = Vec3(0, 1.0f, -10);  // about to hit the floor
    balls[2].radius = 0.5f;
    balls[2].velocity = Vec3(0, -20, 0);
    BallState clamped[NR_BALLS];
    std::memcpy(clamped, balls, sizeof balls);

    update_balls(0.1f);
    BallState long_step[NR_BALLS];
    std::memcpy(long_step, balls, sizeof balls);
    std::memcpy(balls, clamped, sizeof balls);
    update_balls(0.03f);
    EXPECT_EQ(std::memcmp(long_step, balls, sizeof balls), 0);
}

TEST_F(BallsTest, FreeFallForOneStep)
{
    park_other_balls(1);
    balls[1].position = FREE_AIR;
    balls[1].radius = 0.5f;
    update_balls(0.03f);
    // Gravity adds 60 * 0.03 = 1.8 of downward speed. The position then moves by the new velocity,
    // giving 10 - 1.8 * 0.03, so velocity is updated before position.
    EXPECT_FLOAT_EQ(balls[1].velocity.y, -1.8f);
    EXPECT_EQ(balls[1].velocity.x, 0.0f);
    EXPECT_NEAR(balls[1].position.y, 10.0f - 1.8f * 0.03f, 1e-5f);
    EXPECT_FALSE(balls[1].on_ground);
}

TEST_F(BallsTest, FloorBounceLeavesAQuarterOfTheImpactSpeed)
{
    park_other_balls(1);
    BallState& b = balls[1];
    b.position = Vec3(0, 0.35f, -10);  // 0.1 above the floor slab with radius 0.5
    b.radius = 0.5f;
    b.velocity = Vec3(0, -10, 0);
    update_balls(0.03f);
    const float v = 10.0f + 1.8f;  // impact speed after this step's gravity
    // The ball meets the floor at 11.8 and leaves upward at 11.8 / 4 = 2.95.
    EXPECT_NEAR(b.velocity.y, v / 4.0f, 1e-3f);
    EXPECT_NEAR(b.velocity.x, 0.0f, 1e-4f);
    EXPECT_TRUE(b.on_ground);
    // After the bounce the signed distance is at least the radius, so the ball is not left inside
    // the slab.
    EXPECT_GT(collision_sdf(b.position), b.radius - 1e-3f);
}

TEST_F(BallsTest, EnemyShotKeepsItsSpeedThroughAWallBounce)
{
    park_other_balls(4);
    BallState& b = balls[4];
    b.restitution = 1.0f;
    b.gravity = false;
    b.radius = 0.3f;
    b.position = Vec3(33.9f, 3.0f, 0.0f);  // 0.3 short of touching the +x wall
    b.velocity = Vec3(30, 0, 0);
    // At 30 the ball covers 0.9 in this step, more than the 0.3 gap, so it hits the wall inside
    // the step and comes back with x reversed.
    update_balls(0.03f);
    EXPECT_NEAR(b.velocity.x, -30.0f, 1e-2f);
    EXPECT_NEAR(length(b.velocity), 30.0f, 1e-2f);
    EXPECT_FALSE(b.on_ground);
    EXPECT_LT(b.position.x, 33.9f);
}

TEST_F(BallsTest, EnemyShotBouncingOffTheFloorIsSlowedByFriction)
{
    park_other_balls(4);
    BallState& b = balls[4];
    b.restitution = 1.0f;
    b.gravity = false;
    b.radius = 0.3f;
    b.position = Vec3(0, 0.25f, -10);
    b.velocity = Vec3(0, -30, 0);
    update_balls(0.03f);
    EXPECT_TRUE(b.on_ground);
    // With restitution 1 and no gravity, the floor contact still halves the speed, from 30 down to
    // 15 up, unlike the wall bounce.
    EXPECT_NEAR(b.velocity.y, 15.0f, 1e-2f);
}

TEST_F(BallsTest, ZeroStepMovesNothingButGroundedBallsLoseHalfTheirSpeed)
{
    park_other_balls(1);
    balls[1].position = Vec3(0, -0.25f + 0.5f, -10);  // resting on the slab
    balls[1].radius = 0.5f;
    balls[1].velocity = Vec3(2, 0, 0);
    balls[2].position = FREE_AIR;
    balls[2].velocity = Vec3(2, 0, 0);
    balls[2].gravity = true;
    // On a zero step nothing moves and gravity adds nothing. Yet grounded ball 1 drops from 2 to
    // 1, while airborne ball 2 keeps 2.
    update_balls(0.0f);
    EXPECT_EQ(balls[1].position.x, 0.0f);
    EXPECT_EQ(balls[1].velocity.x, 1.0f);
    EXPECT_EQ(balls[2].position.z, -10.0f);
    EXPECT_EQ(balls[2].velocity.x, 2.0f);
}

TEST_F(BallsTest, NegativeStepActsAsZero)
{
    park_other_balls(1);
    balls[1].position = FREE_AIR;
    balls[1].velocity = Vec3(0, 0, 0);
    update_balls(-0.02f);
    EXPECT_EQ(balls[1].velocity.y, 0.0f);
    EXPECT_EQ(balls[1].position.y, FREE_AIR.y);
}

TEST_F(BallsTest, BallWithoutSpeedDoesNotMove)
{
    park_other_balls(-1);
    const Vec3 before = balls[5].position;
    update_balls(0.03f);
    EXPECT_EQ(balls[5].position.x, before.x);
    EXPECT_EQ(balls[5].position.y, before.y);
    EXPECT_EQ(balls[5].position.z, before.z);
}

// A radius of 1 puts the player's resting height at 0.75 on the slab top at -0.25. A restitution
// of 0 stops it on landing instead of bouncing.
void make_player(Vec3 at, Vec3 velocity)
{
    park_other_balls(0);
    player.is_player = true;
    player.radius = 1.0f;
    player.restitution = 0.0f;
    player.position = at;
    player.velocity = velocity;
}

TEST_F(BallsTest, AirSpeedCapCutsTheHorizontalVelocityToAUnitVector)
{
    // A horizontal speed of sqrt(8*8 + 6*6) = 10 is over the cap, so x and z are scaled to length
    // 1 (0.8 and 0.6), while y still takes gravity.
    make_player(FREE_AIR, Vec3(8, 0, 6));
    update_balls(0.03f);
    EXPECT_FLOAT_EQ(player.velocity.x, 0.8f);
    EXPECT_FLOAT_EQ(player.velocity.z, 0.6f);
    EXPECT_FLOAT_EQ(player.velocity.y, -1.8f);
    EXPECT_FALSE(player.on_ground);

    // Just above 7 the cut applies; at exactly 7 nothing is cut.
    make_player(FREE_AIR, Vec3(0, 0, -7.5f));
    update_balls(0.0f);
    EXPECT_EQ(player.velocity.z, -1.0f);
    make_player(FREE_AIR, Vec3(7, 0, 0));
    update_balls(0.0f);
    EXPECT_EQ(player.velocity.x, 7.0f);
}

TEST_F(BallsTest, JumpPadsActBelowHeightTwoOnly)
{
    struct Case { Vec3 at; bool fires; };
    const Case cases[] = {
        {{19, 0.75f, 10}, true},   {{-19, 0.75f, -10}, true}, {{19, 0.75f, -10}, true},
        {{21.9f, 0.75f, 10}, true}, {{22.1f, 0.75f, 10}, false},
        {{19, 1.99f, 10}, true},   {{19, 2.0f, 10}, false},   {{0, 0.75f, 10}, false},
    };
    // Even a zero step fires a pad: it sets 40 upward and lifts the player by 1 at once. A pad
    // reaches x = 21.9 but not 22.1, and height 2.0 is already out of range.
    for (const Case& c : cases) {
        make_player(c.at, Vec3(0, 0, 0));
        update_balls(0.0f);
        if (c.fires) {
            EXPECT_EQ(player.velocity.y, 40.0f) << c.at.x << "," << c.at.y << "," << c.at.z;
            EXPECT_EQ(player.position.y, c.at.y + 1.0f);
            EXPECT_FALSE(player.on_ground);
        } else {
            EXPECT_EQ(player.velocity.y, 0.0f) << c.at.x << "," << c.at.y << "," << c.at.z;
            EXPECT_EQ(player.position.y, c.at.y);
        }
    }
}

TEST_F(BallsTest, PlayerGroundTestAndFriction)
{
    make_player(Vec3(0, 0.75f, -10), Vec3(4, 0, 0));  // standing on the slab
    update_balls(0.0f);
    EXPECT_TRUE(player.on_ground);
    EXPECT_EQ(player.velocity.x, 2.0f);

    // A bottom 0.75 above the slab is too far to count as grounded, so no friction applies.
    make_player(Vec3(0, 1.5f, -10), Vec3(4, 0, 0));  // 0.75 above it
    update_balls(0.0f);
    EXPECT_FALSE(player.on_ground);
    EXPECT_EQ(player.velocity.x, 4.0f);
}

TEST_F(BallsTest, PlayerFallsOntoTheFloorAndStops)
{
    make_player(Vec3(0, 3, -10), Vec3(0, 0, 0));
    // 120 steps of 1/60 s simulate two seconds, which is enough for a fall from 3 to settle at
    // 0.75.
    for (int i = 0; i < 120; ++i) update_balls(1.0f / 60.0f);
    EXPECT_TRUE(player.on_ground);
    EXPECT_NEAR(player.position.y, 0.75f, 0.05f);
}

TEST_F(BallsTest, PackWritesEverySlotWithItsRadiusTwice)
{
    for (int i = 0; i < NR_BALLS; ++i) {
        balls[i].position = Vec3(float(i), float(2 * i), float(3 * i));
        balls[i].velocity = Vec3(-float(i), 1, 2);
        balls[i].radius = 0.1f * float(i);
    }
    Ball block[NR_BALLS];
    pack_balls(block);
    // Each slot is 8 floats: position, radius, velocity, then the radius again. The memcpy reads
    // the first 8 floats of each Ball.
    for (int i = 0; i < NR_BALLS; ++i) {
        const float want[8] = {float(i), float(2 * i), float(3 * i), 0.1f * float(i),
                               -float(i), 1, 2, 0.1f * float(i)};
        float got[8];
        std::memcpy(got, &block[i], sizeof got);
        for (int k = 0; k < 8; ++k) EXPECT_EQ(got[k], want[k]) << "slot " << i << " float " << k;
    }
}

}  // namespace
