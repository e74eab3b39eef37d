/*
 * Checks the two whole-state setters of the game against fixed expected values.
 * game_set_start_state fills the balls, enemies, lights, the fpar block and the camera with their
 * starting values, while fpar[0].y and .z must still hold what was written before the call.
 * game_reset_defaults must undo both the start values and later changes, including those in the
 * GPU-side blocks. The GameTest fixture supplies the shared globals.
 */
#include <cstring>

#include "game/balls.h"
#include "game/camera.h"
#include "game/enemies.h"
#include "game/gpu_blocks.h"
#include "game/rules.h"
#include "game_fixture.h"

namespace {

using StartStateTest = GameTest;

TEST_F(StartStateTest, SetsTheStartingValuesAndLeavesTheRest)
{
    // These two values are written before the start state is set, and want_fpar below expects them
    // back unchanged at indices 1 and 2.
    fpar[0].y = 1080.0f;
    fpar[0].z = 720.0f;
    game_set_start_state();

    struct BallCase { int slot; Vec3 at; float radius; };
    // Slots 1 to 3 sit in a row at y 10, two apart in x. Slot 4 is checked with zero position and
    // radius. Every slot checked has gravity on, and restitution is 0.5 except for player slot 0,
    // which has 0.
    const BallCase ball_cases[] = {
        {0, {0, 1, -10}, 1.0f}, {1, {-8, 10, 0}, 0.6f}, {2, {-6, 10, 0}, 0.7f}, {3, {-4, 10, 0}, 0.5f},
        {4, {0, 0, 0}, 0.0f},
    };
    for (const BallCase& c : ball_cases) {
        SCOPED_TRACE(c.slot);
        // A tolerance of 0 makes the position check exact.
        expect_near3(balls[c.slot].position, c.at, 0.0f);
        EXPECT_EQ(balls[c.slot].radius, c.radius);
        EXPECT_EQ(balls[c.slot].life, 0.0f);
        EXPECT_TRUE(balls[c.slot].gravity);
        EXPECT_EQ(balls[c.slot].is_player, c.slot == 0);
        EXPECT_EQ(balls[c.slot].restitution, c.slot == 0 ? 0.0f : 0.5f);
    }
    for (int j = 0; j < NR_ENEMIES; ++j) {
        // Enemy j starts at x = 2j - 10, so j 0 is at -10 and j 5 at 0.
        expect_near3(enemies[j].position, Vec3(float(2 * j - 10), 10, 0), 0.0f);
        EXPECT_EQ(enemies[j].state, 0.0f);
        EXPECT_EQ(enemies[j].health, 1.0f);
    }
    // Only the first two lights are set, each eight floats. The memcmp after them requires every
    // later light to be all zero bytes.
    const float lights[2][8] = {{24, 14, 0, 0, 1.0f, 0.95f, 0.5f, 0}, {-24, 14, 0, 0, 0.8f, 0.95f, 0.95f, 0}};
    EXPECT_EQ(std::memcmp(light_block, lights, sizeof lights), 0);
    const Light zero_lights[NR_LIGHTS - 2] = {};
    EXPECT_EQ(std::memcmp(&light_block[2], zero_lights, sizeof zero_lights), 0);

    // fpar is compared as 16 floats: 0.2 follows the two window values at index 3.
    const float want_fpar[16] = {0, 1080, 720, 0.2f, 0, 0, 0, 1, 0, 0, 0, 1, 1, 0, 0, 0};
    EXPECT_EQ(std::memcmp(fpar, want_fpar, sizeof want_fpar), 0);

    // 1.570795 lies near pi/2 and is compared exactly, so the start value must be this very float.
    EXPECT_EQ(camera.yaw, 1.570795f);
    EXPECT_EQ(camera.pitch, 0.0f);
    expect_near3(camera.position, Vec3(-5, 7, 0), 0.0f);
    EXPECT_EQ(camera.rate, 1.0f / 60.0f);
    EXPECT_EQ(camera.speed, 0.1f);
    EXPECT_EQ(energy, 1.0f);
    EXPECT_EQ(score, 0);
}

TEST_F(StartStateTest, ResetRestoresDefaults)
{
    game_set_start_state();
    // The changes cover game state, ball_block and enemy_block, and all of them must be gone after
    // the reset.
    balls[7].life = 1.0f;
    enemies[1].health = 0.0f;
    energy = 0.3f;
    score = 4;
    ball_block[3].position.x = 9.0f;
    enemy_block[2].other.w = 9.0f;
    game_reset_defaults();
    // The reset also undoes start values: the player ball loses its radius and flag, and the
    // camera yaw returns to 0.
    EXPECT_EQ(balls[0].radius, 0.0f);
    EXPECT_FALSE(balls[0].is_player);
    EXPECT_EQ(balls[7].life, 0.0f);
    EXPECT_EQ(enemies[1].health, 1.0f);
    EXPECT_EQ(camera.yaw, 0.0f);
    EXPECT_EQ(energy, 1.0f);
    EXPECT_EQ(score, 0);
    EXPECT_EQ(fpar[3].x, 0.0f);
    EXPECT_EQ(light_block[0].position.x, 0.0f);
    EXPECT_EQ(ball_block[3].position.x, 0.0f);
    EXPECT_EQ(enemy_block[2].other.w, 0.0f);
}

}  // namespace
