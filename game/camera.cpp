/*
 * Holds the view angles and the free-fly camera in one global and turns held keys into camera
 * moves or into velocity changes of the player's ball. camera_forward is the one source of the
 * view direction: camera_side, walking and the eye all derive from it, and it writes the clamped
 * pitch back. walk_player writes only player.velocity; the ball step later moves the body.
 */
#include "game/camera.h"

#include "game/balls.h"
#include "libm/kv_trig.h"

using namespace kv;

CameraState camera;

Vec3 camera_forward()
{
    // The clamp keeps cos(pitch) above zero, so the horizontal part that camera_side and walking
    // rely on never vanishes.
    camera.pitch = clamp(camera.pitch, -PITCH_LIMIT, PITCH_LIMIT);
    // Our own sine and cosine: the C libraries of Linux and Windows may
    // differ in a double's last bit, which could change the float view.
    double sin_yaw, cos_yaw, sin_pitch, cos_pitch;
    kvm::sincos(camera.yaw, &sin_yaw, &cos_yaw);
    kvm::sincos(camera.pitch, &sin_pitch, &cos_pitch);
    // Yaw 0 and pitch 0 give (1, 0, 0).
    return Vec3(static_cast<float>(cos_yaw * cos_pitch), static_cast<float>(sin_pitch),
                static_cast<float>(sin_yaw * cos_pitch));
}

// For a view along +x this is +z; normalize removes the cos(pitch) length of the cross product.
Vec3 camera_side() { return normalize(cross(camera_forward(), Vec3(0.0f, 1.0f, 0.0f))); }

// Moves along the full view direction, so looking up also climbs.
void move_forward(float a) { camera.position += camera_forward() * camera.speed * a * camera.rate; }

void move_sideways(float a) { camera.position += camera_side() * camera.speed * a * camera.rate; }

void move_up(float a) { camera.position.y += camera.speed * a * camera.rate; }

void turn_yaw(float a)
{
    camera.yaw = static_cast<float>(static_cast<double>(camera.yaw) +
                                    static_cast<double>(a) * 0.01 * static_cast<double>(camera.rate));
}

void turn_pitch(float a)
{
    camera.pitch = static_cast<float>(static_cast<double>(camera.pitch) +
                                      static_cast<double>(a) * 0.01 * static_cast<double>(camera.rate));
}

void walk_player(const WalkKeys& keys, float frame_ms)
{
    float push = player.on_ground ? 0.25f : 0.06f;
    const bool walking = keys.forward || keys.backward || keys.left || keys.right;
    // On the ground the held keys replace the horizontal velocity: at frame_ms 16 one key gives
    // 0.25 × 16 = 4 units per second, while in the air each frame adds 0.96.
    if (walking && player.on_ground) {
        player.velocity.x = 0.0f;
        player.velocity.z = 0.0f;
    }
    if (keys.slow) push *= 0.5f;
    if (keys.forward) player.velocity += normalize(flatten(camera_forward())) * push * frame_ms;
    if (keys.backward) player.velocity += normalize(flatten(camera_forward())) * push * (-frame_ms);
    if (keys.left) player.velocity += camera_side() * push * (-frame_ms);
    if (keys.right) player.velocity += camera_side() * push * frame_ms;
    // The vy below 12 test stops a second jump while the body still rises fast.
    if (keys.jump && player.on_ground && player.velocity.y < 12.0f) player.velocity.y += 16.0f;
}

void fly_camera(const WalkKeys& keys)
{
    if (keys.forward) move_forward(1.0f);
    if (keys.backward) move_forward(-1.0f);
    if (keys.left) move_sideways(-1.0f);
    if (keys.right) move_sideways(1.0f);
    if (keys.jump) move_up(0.75f);
    if (keys.slow) move_up(-0.75f);
}

Vec3 eye_position(bool free_fly)
{
    if (free_fly) return camera.position;
    return player.position + Vec3(0.0f, EYE_HEIGHT, 0.0f);
}

void player_to_start() { player.position = PLAYER_START; }

void settle_player()
{
    if (player.on_ground) player.velocity.y = 0.0f;
}
