// The eight enemies: spawned at random grid points, they stay where they
// appeared, fire at the eye while free shot slots exist, and die after two
// hits of the player's ball or a short laser burst. The logic advances one
// step per call, independent of the frame's length.
//
// state: 0 inactive; (0, 1) appearing (+0.1 per update); 1 alive;
// (1, 2) dying (+0.1 per update); 2 dead, becomes 0 in the next update.
#pragma once

#include "game/balls.h"
#include "game/gpu_blocks.h"
#include "game/vec.h"

struct EnemyState {
    Vec3 position;
    float state = 0.0f;
    float health = 1.0f;
};

struct HitCounts {
    int player_hits = 0;
    int kills = 0;
};

constexpr float SPAWN_STATE = 0.01f;
constexpr float KILLED_STATE = 1.01f;
constexpr float SPAWN_PROBABILITY = 0.05f;  // per inactive enemy and frame

extern EnemyState enemies[NR_ENEMIES];

// State machine and enemy fire into the first free shot slot (4 to 15).
void update_enemies(Vec3 eye, BallState (&shots)[NR_BALLS]);
// Player shots against enemies (2.5 units), enemy shots against the eye
// (1 unit); enemy shots age by 0.02 per call.
HitCounts check_ball_hits(Vec3 eye, BallState (&shots)[NR_BALLS]);
// One laser frame: every enemy within 20 units on the line of view, in
// front or behind, loses 0.05 health while alive. player_hits stays 0.
HitCounts laser_hits(Vec3 view, Vec3 eye);
// Each inactive enemy spawns with probability p at one of the 50 grid
// points (x, z in {-20..20 step 10}, y in {5, 17}).
void spawn_enemies(float p);
// All enemies to the dead state: they vanish in the next update.
void reset_enemies();
// position = (position, state), other = (0, 0, 0, health).
void pack_enemies(Enemy (&block)[NR_ENEMIES]);
