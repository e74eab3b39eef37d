/*
 * Keeps energy and score and applies the per-frame weapon, pick-up and death rules by writing fpar
 * fields and the weapon light, so the shaders see each change after upload. The kick in fpar[3].z
 * gates firing: weapon_keys and fire_weapon set it, animate_weapon decays it, and a shot waits for
 * it to settle.
 */
#include "game/rules.h"

#include "game/balls.h"
#include "game/collision.h"
#include "game/gpu_blocks.h"

using namespace kv;

float energy = 1.0f;
int score = 0;

namespace {

constexpr float REGROWTH = 0.003f;
constexpr float PICKUP_ENERGY = 0.25f;
constexpr float SWITCH_KICK = -0.5f;
constexpr float SHOT_KICK = 0.6f;
constexpr float BALL_SHOT_COST = 0.07f;
constexpr float LASER_COST = 0.003f;

// Taking a pick-up: standing within 1 of its point (horizontally), low
// enough, and only when fully grown.
void take_pickup(float& size, float dx)
{
    // Only z is read because both pick-ups lie on z = 0; size == 1 can hold because regrowth is
    // clamped to exactly 1, about 334 frames after a take.
    if (length(Vec2(dx, player.position.z)) < 1.0f && player.position.y < 2.0f && size == 1.0f) {
        energy = min(energy + PICKUP_ENERGY, 1.0f);
        size = 0.0f;
    }
}

}  // namespace

void publish_view(Vec3 eye, Vec3 view)
{
    fpar[1].x = eye.x;
    fpar[1].y = eye.y;
    fpar[1].z = eye.z;
    fpar[2].x = view.x;
    fpar[2].y = view.y;
    fpar[2].z = view.z;
}

void apply_ball_hits(HitCounts counts)
{
    // Energy may pass 1 here; the later clamp in the frame caps it.
    energy += static_cast<float>(counts.kills) * 0.2f;
    score += counts.kills;
    energy -= static_cast<float>(counts.player_hits) * 0.1f;
}

void update_pickups()
{
    fpar[1].w = min(fpar[1].w + REGROWTH, 1.0f);
    fpar[2].w = min(fpar[2].w + REGROWTH, 1.0f);
    fpar[0].w = static_cast<float>(score);
    take_pickup(fpar[1].w, player.position.x - PICKUP_A.x);
    take_pickup(fpar[2].w, player.position.x - PICKUP_B.x);
}

void animate_weapon()
{
    fpar[3].y = static_cast<float>(static_cast<double>(fpar[3].y) + 0.07);
    const double kick = fpar[3].z;
    // Kick × 0.7 per frame: a shot's 0.6 drops below 0.01 after 12 frames, a switch's −0.5 rises
    // above −0.01 after 11.
    fpar[3].z = static_cast<float>(kick - kick * 0.3);
}

float aim_distance(Vec3 eye, Vec3 view) { return sphere_march(eye, view, 100, 0.5f, 12.0f).distance; }

void weapon_keys(bool key_2_down, bool key_1_down)
{
    if (key_2_down) {
        if (fpar[3].x != 0.0f) fpar[3].z = SWITCH_KICK;
        fpar[3].x = 0.0f;
    }
    if (key_1_down) {
        // With both keys down the ball gun ends selected and the kick is set even if it already
        // was.
        if (fpar[3].x != 1.0f) fpar[3].z = SWITCH_KICK;
        fpar[3].x = 1.0f;
    }
}

bool clamp_energy_and_check_death()
{
    energy = min(energy, 1.0f);
    // This runs before fire_weapon, so a shot that drives energy to zero restarts the game next
    // frame; from full energy, with nothing else changing, the fifteenth ball shot does it.
    if (energy <= 0.0f) {
        energy = 1.0f;
        player.position = DEATH_RESTART;
        reset_enemies();
        score = 0;
        return true;
    }
    return false;
}

void fade_weapon_light() { light_block[WEAPON_LIGHT].color.w *= 0.6f; }

void fire_weapon(Vec3 eye, Vec3 view, float aim)
{
    Light& flash = light_block[WEAPON_LIGHT];
    if (fpar[3].x > 0.5f) {
        if (!(abs(fpar[3].z) < 0.01f)) return;
        BallState& shot = balls[PLAYER_SHOT_SLOT];
        // The side offset is not normalised: it shrinks as the view tilts.
        shot.position = eye + view * 0.5f + cross(view, Vec3(0.0f, 1.0f, 0.0f)) * 0.5f;
        shot.velocity = view * 60.0f;
        shot.life = 1.0f;
        fpar[3].z = SHOT_KICK;
        const Vec3 at = eye + view;
        flash.position = Vec4(at.x, at.y, at.z, 0.0f);
        flash.color = Vec4(0.5f, 0.3f, 0.2f, 1.0f);
        energy -= BALL_SHOT_COST;
    } else {
        if (!(fpar[3].z > -0.01f)) return;
        const HitCounts counts = laser_hits(view, eye);
        energy += static_cast<float>(counts.kills) * 0.16f;
        score += counts.kills;
        const Vec3 at = eye + view * aim;
        flash.position = Vec4(at.x, at.y, at.z, 1.0f);
        flash.color = Vec4(0.8f, 0.8f, 1.2f, 2.0f);
        fpar[3].y += 0.3f;
        energy -= LASER_COST;
    }
}

void publish_energy() { fpar[3].w = energy; }
