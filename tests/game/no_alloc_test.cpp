// The game's per-frame calls must not allocate: the whole test binary's
// operator new is counted while one frame of game work runs.
#include "alloc_counter.h"
#include "game/balls.h"
#include "game/camera.h"
#include "game/enemies.h"
#include "game/gpu_blocks.h"
#include "game/rules.h"
#include "game_fixture.h"

namespace {

using NoAllocTest = GameTest;

TEST_F(NoAllocTest, AFrameOfGameWorkAllocatesNothing)
{
    game_set_start_state();
    // An alive enemy at eye height gives update_enemies and the hit checks something to act on.
    enemies[0].state = 1.0f;
    enemies[0].position = Vec3(0, 3.5f, 0);
    // The count is taken after setup, so only the loop's calls are measured.
    const long before = allocation_count();
    for (int frame = 0; frame < 30; ++frame) {
        update_balls(1.0f / 60.0f);
        pack_balls(ball_block);
        settle_player();
        WalkKeys keys;
        keys.forward = true;
        walk_player(keys, 16.0f);
        turn_yaw(1.0f);
        const Vec3 eye = eye_position(false);
        const Vec3 view = camera_forward();
        publish_view(eye, view);
        update_enemies(eye, balls);
        apply_ball_hits(check_ball_hits(eye, balls));
        update_pickups();
        spawn_enemies(SPAWN_PROBABILITY);
        animate_weapon();
        const float aim = aim_distance(eye, view);
        // The first argument is key 2, so frame 15 switches to the laser, and the later frames run
        // the laser path of fire_weapon.
        weapon_keys(frame == 15, false);
        clamp_energy_and_check_death();
        fade_weapon_light();
        fire_weapon(eye, view, aim);
        publish_energy();
        pack_enemies(enemy_block);
    }
    EXPECT_EQ(allocation_count() - before, 0);
}

}  // namespace
