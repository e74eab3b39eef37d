// Processor images of what the shaders read each frame: the parameter array
// fpar (four vec4 at uniform location 0 of both fragment programs) and the
// three std140 uniform blocks (lights at binding 0, balls at 1, enemies at
// 2). Each image is byte-for-byte the std140 layout, so the renderer uploads
// it whole with one buffer write.
//
// fpar meaning:
//   fpar[0] = (seconds since start, 1080, 720, score)
//   fpar[1] = (eye position, size of pick-up A)
//   fpar[2] = (view direction, size of pick-up B)
//   fpar[3] = (weapon: 1 ball gun / 0 laser, laser barrel spin, weapon kick, energy)
#pragma once

#include <cstddef>

#include "game/vec.h"

constexpr int NR_LIGHTS = 8;
constexpr int NR_BALLS = 16;
constexpr int NR_ENEMIES = 8;

struct Light {
    Vec4 position;
    Vec4 color;
};

struct Ball {
    Vec4 position;  // (position, radius)
    Vec4 velocity;  // (velocity, radius)
};

struct Enemy {
    Vec4 position;  // (position, state)
    Vec4 other;     // (0, 0, 0, health)
};

static_assert(sizeof(Vec4) == 16);
static_assert(offsetof(Vec4, x) == 0 && offsetof(Vec4, y) == 4 &&
              offsetof(Vec4, z) == 8 && offsetof(Vec4, w) == 12);
static_assert(sizeof(Light) == 32 && offsetof(Light, position) == 0 && offsetof(Light, color) == 16);
static_assert(sizeof(Ball) == 32 && offsetof(Ball, position) == 0 && offsetof(Ball, velocity) == 16);
static_assert(sizeof(Enemy) == 32 && offsetof(Enemy, position) == 0 && offsetof(Enemy, other) == 16);

extern Vec4 fpar[4];
extern Light light_block[NR_LIGHTS];
extern Ball ball_block[NR_BALLS];
extern Enemy enemy_block[NR_ENEMIES];

static_assert(sizeof(fpar) == 64);
static_assert(sizeof(light_block) == 256);
static_assert(sizeof(ball_block) == 512);
static_assert(sizeof(enemy_block) == 256);
