/*
 * Writes the game's starting values over its globals: loose balls, player, enemies, lights, shader
 * parameters and camera. game_reset_defaults puts them all back to constructed defaults, so
 * calling it first gives a fresh start.
 */
#include "game/start_state.h"

#include "game/balls.h"
#include "game/camera.h"
#include "game/enemies.h"
#include "game/gpu_blocks.h"
#include "game/rules.h"

void game_set_start_state()
{
    constexpr float loose_radius[4] = {0.0f, 0.6f, 0.7f, 0.8f};
    // Slots 1 to 3 only: i = 1, 2, 3 gives x = -8, -6, -4 and radii 0.6, 0.7, 0.8, so
    // loose_radius[0] is never read.
    for (int i = 1; i <= 3; ++i) {
        balls[i].position = Vec3(static_cast<float>(2 * i - 10), 10.0f, 0.0f);
        balls[i].radius = loose_radius[i];
    }
    for (int j = 0; j < NR_ENEMIES; ++j) {
        enemies[j].position = Vec3(static_cast<float>(2 * j - 10), 10.0f, 0.0f);
        enemies[j].state = 0.0f;
    }
    player.radius = 1.0f;
    player.restitution = 0.0f;
    player.is_player = true;
    player.position = Vec3(10.0f, 10.0f, 0.0f);
    balls[PLAYER_SHOT_SLOT].radius = 0.5f;

    light_block[0].position = Vec4(24.0f, 14.0f, 0.0f, 0.0f);
    light_block[0].color = Vec4(1.0f, 0.95f, 0.5f, 0.0f);
    light_block[1].position = Vec4(-24.0f, 14.0f, 0.0f, 0.0f);
    light_block[1].color = Vec4(0.8f, 0.95f, 0.95f, 0.0f);

    fpar[3].x = 1.0f;
    fpar[0].w = 0.2f;
    fpar[1].w = 1.0f;
    fpar[2].w = 1.0f;

    player.position = PLAYER_START;
    // Adds to the current yaw in double and rounds once to float, so a second call without a reset
    // turns the view again.
    camera.yaw = static_cast<float>(static_cast<double>(camera.yaw) + 1.570795);
}

void game_reset_defaults()
{
    for (BallState& b : balls) b = BallState{};
    for (EnemyState& e : enemies) e = EnemyState{};
    camera = CameraState{};
    energy = 1.0f;
    score = 0;
    for (Vec4& v : fpar) v = Vec4{};
    for (Light& l : light_block) l = Light{};
    for (Ball& b : ball_block) b = Ball{};
    for (Enemy& e : enemy_block) e = Enemy{};
}
