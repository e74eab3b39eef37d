// The processor copy of the level's distance field, for everything that
// moves: balls and the player's body are swept through it as spheres, rest
// on it and bounce off it along its normal; the weapons cast their aim ray
// through it. Only the static level is solid here: the jump-pad platforms
// are not (they are triggers, see balls.cpp), and the outer walls are
// thicker than the drawn ones (their inner faces coincide).
#pragma once

#include "game/vec.h"

struct MarchResult {
    Vec3 position;  // where the march ended
    Vec3 normal;    // collision_normal at position
    bool hit = false;
    float distance = 0.0f;  // sum of the steps taken
};

// Twins of the scene shader's primitives of the same names.
float sdBox(Vec3 p, Vec3 b);
float sdCappedCylinder(Vec3 p, Vec2 h);  // along y, radius h.x, half-height h.y
float sdPlane(Vec3 p, Vec4 n);
float opSmoothUnion(float a, float b, float k);
float opSubtraction(float a, float b);  // b with a cut away

// Signed distance to the level, negative inside solid geometry.
float collision_sdf(Vec3 p);
// Unit normal of the field (tetrahedral differences, epsilon 0.0001).
Vec3 collision_normal(Vec3 p);
// Marches a sphere of the given radius from origin along the unit vector
// dir. hit stays true when the steps run out; it becomes false when the
// march leaves the world (|o| > 100) or travels past max_distance.
MarchResult sphere_cast(Vec3 origin, Vec3 dir, int max_steps, float radius, float max_distance);
// sphere_cast without the normal (left at 0, 0, 0): the four field
// evaluations of collision_normal are spent only where a caller needs them.
MarchResult sphere_march(Vec3 origin, Vec3 dir, int max_steps, float radius, float max_distance);
