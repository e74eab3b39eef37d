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
