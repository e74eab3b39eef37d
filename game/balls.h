// The sixteen balls: every moving sphere of the game. Slot 0 is the
// player's body, 1 and 2 loose balls, 3 the player's shot (relaunched by
// every ball-gun shot), 4 to 15 enemy shots taken by the first free slot.
#pragma once

#include "game/gpu_blocks.h"
#include "game/vec.h"

struct BallState {
    Vec3 position;
    Vec3 velocity;            // units per second
    float radius = 0.0f;      // collision radius, also sent to the GPU
    bool on_ground = false;   // ground test of the last step
    float restitution = 0.5f; // fraction of the normal speed kept by a bounce
    bool is_player = false;
    bool gravity = true;
    float life = 0.0f;        // 0 marks a free slot; shots start at 1
};

constexpr int PLAYER_SHOT_SLOT = 3;
constexpr int PROJECTILE_OFFSET = 4;  // first enemy-shot slot

extern BallState balls[NR_BALLS];
extern BallState& player;  // balls[0]

// One physics step of dt seconds (clamped to 0.03): gravity, sweeps through
// the collision field in up to 16 sub-steps with bounces, ground tests and
// friction; for the body also the jump pads and the air-speed cap.
void update_balls(float dt);
// Copies all 16 slots into the GPU image: position = (position, radius),
// velocity = (velocity, radius).
void pack_balls(Ball (&block)[NR_BALLS]);
