// The views the renderer's benchmarks draw, set up in the game's globals
// (fpar and the three block images): the starting view, and a view into
// the hall with enemies while the laser fires. Shared by the render
// benchmark and the scene shader's guard audit, so both draw the same frames.
#pragma once

#include "game/balls.h"
#include "game/camera.h"
#include "game/enemies.h"
#include "game/gpu_blocks.h"
#include "game/rules.h"
#include "game/start_state.h"
#include "render/renderer.h"

inline void render_view_set(Vec3 eye, Vec3 view, float seconds)
{
    fpar[0] = Vec4(seconds, static_cast<float>(RENDER_WIDTH), static_cast<float>(RENDER_HEIGHT), 0.0f);
    publish_view(eye, view);
    publish_energy();
    pack_balls(ball_block);
    pack_enemies(enemy_block);
}

// The game as it starts, half a second in, seen from the player's eye.
inline void render_view_start()
{
    game_reset_defaults();
    game_set_start_state();
    render_view_set(eye_position(false), camera_forward(), 0.5f);
}

// From the start point the eye looks across the hall at five alive enemies
// on the spawn grid while the laser fires: beam, flash light and its
// shadow rays, as the game's firing step leaves them.
inline void render_view_hall_laser()
{
    game_reset_defaults();
    game_set_start_state();
    const Vec3 eye = eye_position(false);
    const Vec3 target(0.0f, 5.0f, 0.0f);
    const Vec3 view = normalize(target - eye);
    const Vec3 spots[5] = {Vec3(0, 5, 0), Vec3(10, 5, 0), Vec3(-10, 5, 0), Vec3(0, 17, -10), Vec3(10, 5, -10)};
    for (int i = 0; i < 5; ++i) {
        enemies[i].position = spots[i];
        enemies[i].state = 1.0f;
        enemies[i].health = 1.0f;
    }
    weapon_keys(true, false);     // laser
    fpar[3].z = 0.0f;             // switch kick settled
    fire_weapon(eye, view, aim_distance(eye, view));
    render_view_set(eye, view, 12.0f);
}

// ---------------------------------------------------------------------------
// The fixed set of views the scene pass is timed and pinned on (the pixel
// identity test tests/scene/scene_identity_test.cpp holds a sha256 of each
// as today's shader draws it). Each sets the whole game state itself.

// The laser fired from eye along view with the given alive enemies.
inline void render_views_fire_laser(Vec3 eye, Vec3 view)
{
    weapon_keys(true, false);     // laser
    fpar[3].z = 0.0f;             // switch kick settled
    fire_weapon(eye, view, aim_distance(eye, view));
}

// Standing at the pool's edge, looking steeply down into its blobs.
inline void render_view_pool_above()
{
    game_reset_defaults();
    game_set_start_state();
    const Vec3 eye(0.0f, 6.0f, -6.0f);
    render_view_set(eye, normalize(Vec3(0.0f, -1.0f, 0.0f) - eye), 3.7f);
}

// From the floor under the arcades (between the pillars) steeply up into the
// two layers of vaults.
inline void render_view_vaults()
{
    game_reset_defaults();
    game_set_start_state();
    render_view_set(Vec3(0.0f, 2.5f, 20.0f), normalize(Vec3(0.2f, 1.0f, -0.3f)), 21.0f);
}

// Into a corner of the hall, the walls close on two sides.
inline void render_view_corner()
{
    game_reset_defaults();
    game_set_start_state();
    render_view_set(Vec3(24.0f, 2.5f, 24.0f), normalize(Vec3(1.0f, -0.1f, 1.0f)), 7.25f);
}

// Three enemies a few units ahead, two of their shots in the air, a ball
// shot just fired from the ball gun (its flash has position.w 0).
inline void render_view_close_enemies_ball()
{
    game_reset_defaults();
    game_set_start_state();
    const Vec3 eye(0.0f, 2.5f, -20.0f);
    const Vec3 view = normalize(Vec3(0.0f, 2.8f, -12.0f) - eye);
    const Vec3 spots[3] = {Vec3(0, 3, -13), Vec3(-2.5f, 2.5f, -14.5f), Vec3(2.5f, 3.5f, -15)};
    const float states[3] = {1.0f, 1.0f, 1.5f};
    for (int i = 0; i < 3; ++i) {
        enemies[i].position = spots[i];
        enemies[i].state = states[i];
    }
    enemies[3].position = Vec3(-1.0f, 4.0f, -17.0f);
    enemies[3].state = 0.5f;  // still appearing
    for (int k = 0; k < 2; ++k) {
        balls[PROJECTILE_OFFSET + k].position = Vec3(-0.6f + 1.4f * k, 2.7f, -16.5f + k);
        balls[PROJECTILE_OFFSET + k].radius = 0.2f;
        balls[PROJECTILE_OFFSET + k].life = 1.0f;
    }
    fpar[3].z = 0.0f;
    fire_weapon(eye, view, aim_distance(eye, view));  // ball gun is the start weapon
    render_view_set(eye, view, 5.5f);
}

// The laser fired down into the pool: its flash light on the red water.
inline void render_view_laser_pool()
{
    game_reset_defaults();
    game_set_start_state();
    const Vec3 eye(3.0f, 3.5f, -7.0f);
    const Vec3 view = normalize(Vec3(0.0f, -1.0f, 0.0f) - eye);
    render_views_fire_laser(eye, view);
    render_view_set(eye, view, 9.3f);
}

// In front of pick-up A, fully grown, the energy bar half down.
inline void render_view_pickup()
{
    game_reset_defaults();
    game_set_start_state();
    energy = 0.5f;
    const Vec3 eye(14.0f, 2.5f, -2.0f);
    render_view_set(eye, normalize(Vec3(20.0f, 1.5f, 0.0f) - eye), 14.0f);
}

// As the hall view, but 250 frames after the laser shot: the flash's
// position.w still 1, its intensity faded by 0.6 a frame to exactly 0.
inline void render_view_after_laser()
{
    render_view_hall_laser();
    for (int i = 0; i < 250; ++i) fade_weapon_light();
    render_view_set(Vec3(fpar[1].x, fpar[1].y, fpar[1].z), Vec3(fpar[2].x, fpar[2].y, fpar[2].z), 16.0f);
}

struct RenderView {
    const char* name;
    void (*set)();
};

inline constexpr RenderView RENDER_VIEWS[] = {
    {"start", render_view_start},
    {"hall_laser", render_view_hall_laser},
    {"pool_above", render_view_pool_above},
    {"vaults", render_view_vaults},
    {"corner", render_view_corner},
    {"close_enemies_ball", render_view_close_enemies_ball},
    {"laser_pool", render_view_laser_pool},
    {"pickup", render_view_pickup},
    {"after_laser", render_view_after_laser},
};
inline constexpr int RENDER_VIEW_COUNT = sizeof(RENDER_VIEWS) / sizeof(RENDER_VIEWS[0]);
