// View orientation, the developer free-fly camera, the walking controls of
// the player's body and the eye.
#pragma once

#include "game/vec.h"

struct CameraState {
    float pitch = 0.0f;  // radians, positive looks up
    float yaw = 0.0f;    // radians, heading in the horizontal plane
    Vec3 position = Vec3(-5.0f, 7.0f, 0.0f);  // free-fly camera
    float rate = 1.0f / 60.0f;  // scale of turns and free-fly moves: frame_ms / 20
    float speed = 0.1f;         // free-fly move speed
};

extern CameraState camera;

// Pitch never reaches the vertical, so the view keeps a horizontal part.
constexpr float PITCH_LIMIT = 1.570795f;
// The body's start point (key C) and the eye's height above its centre.
constexpr Vec3 PLAYER_START = Vec3(0.0f, 1.0f, -10.0f);
constexpr float EYE_HEIGHT = 2.5f;

// Clamps camera.pitch into [-PITCH_LIMIT, PITCH_LIMIT] (stored back) and
// returns the unit view direction, trigonometry in double.
Vec3 camera_forward();
// normalize(cross(camera_forward(), up)): horizontal, to the right.
Vec3 camera_side();
void move_forward(float a);
void move_sideways(float a);
void move_up(float a);
void turn_yaw(float a);    // yaw += a * 0.01 * rate, in double
void turn_pitch(float a);  // pitch += a * 0.01 * rate, in double; no clamp

// Keys that steer the walking body (only read while the window has focus).
struct WalkKeys {
    bool forward = false;   // W
    bool backward = false;  // S
    bool left = false;      // A
    bool right = false;     // D
    bool slow = false;      // Ctrl
    bool jump = false;      // Space
};

// Turns the held keys into velocity changes of the player's body for a
// frame of frame_ms milliseconds (walking mode).
void walk_player(const WalkKeys& keys, float frame_ms);
// Free-fly mode: moves the camera; Space and Ctrl move it up and down.
void fly_camera(const WalkKeys& keys);

// Eye: the free-fly camera in free-fly mode, otherwise 2.5 above the body.
Vec3 eye_position(bool free_fly);
// Key C: body back to its start point; velocity unchanged.
void player_to_start();
// After the ball step: a grounded body loses its vertical velocity.
void settle_player();
