/*
 * Runs the eight enemies as a state machine advanced once per call, launches their shots into free
 * ball slots and resolves hits from balls and the laser. Damage counts only in state 1; a kill
 * sets 1.01, which update_enemies walks to 2 and then to 0, where spawn_enemies may reuse the
 * enemy. Shots are BallState slots moved by update_balls; here they are launched, aged and freed
 * by clearing life.
 */
#include "game/enemies.h"

#include "game/spawn_random.h"

using namespace kv;

EnemyState enemies[NR_ENEMIES];

namespace {

float step_state(float state, float limit)
{
    // The double sum and clamp make phases exact: from 0.01, ten steps pass 1.01 and clamp to 1,
    // so appearing and dying take ten updates each.
    return min(static_cast<float>(static_cast<double>(state) + 0.1), limit);
}

void fire_at(const EnemyState& e, Vec3 eye, BallState (&shots)[NR_BALLS])
{
    for (int k = PROJECTILE_OFFSET; k < NR_BALLS; ++k) {
        BallState& b = shots[k];
        if (b.life != 0.0f) continue;
        // d points from the eye to the enemy, so −30·d flies toward the eye, starting 2 units in
        // front of the enemy.
        const Vec3 d = normalize(e.position - eye);
        b.restitution = 1.0f;
        b.gravity = false;
        b.velocity = d * (-30.0f);
        b.position = e.position + d * (-2.0f);
        b.radius = 0.3f;
        b.life = 1.0f;
        // At most one shot per enemy and update; with slots 4 to 15 all busy the enemy holds fire.
        return;
    }
}

// Damage to an alive enemy; a kill starts the dying phase.
bool damage(EnemyState& e, float amount)
{
    // Example: health 1 loses 0.8 twice, to 0.2 then −0.6, so the second ball hit kills; the
    // laser's 0.05 needs about 21 frames.
    if (e.state == 1.0f) e.health -= amount;
    if (e.health < 0.0f) {
        e.health = 0.0f;
        e.state = KILLED_STATE;
        return true;
    }
    return false;
}

}  // namespace

void update_enemies(Vec3 eye, BallState (&shots)[NR_BALLS])
{
    for (EnemyState& e : enemies) {
        if (e.state > 0.0f && e.state < 1.0f) {
            e.state = step_state(e.state, 1.0f);
            if (e.state == 1.0f) e.health = 1.0f;
            continue;
        }
        if (e.state > 1.0f && e.state < 2.0f) {
            e.state = step_state(e.state, 2.0f);
            continue;
        }
        // The dead enemy becomes inactive and, by the next test, does nothing more this update.
        if (e.state == 2.0f) e.state = 0.0f;
        if (e.state == 0.0f) continue;
        fire_at(e, eye, shots);
    }
}

HitCounts check_ball_hits(Vec3 eye, BallState (&shots)[NR_BALLS])
{
    HitCounts counts;
    for (int k = 1; k < PROJECTILE_OFFSET; ++k) {
        BallState& b = shots[k];
        if (b.life == 0.0f) continue;
        for (EnemyState& e : enemies) {
            if (length(b.position - e.position) < 2.5f) {
                b.life = 0.0f;
                b.radius = 0.0f;
                if (damage(e, 0.8f)) ++counts.kills;
            }
        }
    }
    for (int k = PROJECTILE_OFFSET; k < NR_BALLS; ++k) {
        BallState& b = shots[k];
        if (b.life == 0.0f) continue;
        // From 1, losing 0.02 per call frees a missed shot after about 50 calls.
        b.life = max(0.0f, static_cast<float>(static_cast<double>(b.life) - 0.02));
        if (length(b.position - eye) < 1.0f) {
            b.radius = 0.0f;
            b.life = 0.0f;
            ++counts.player_hits;
        }
    }
    return counts;
}

HitCounts laser_hits(Vec3 view, Vec3 eye)
{
    HitCounts counts;
    for (EnemyState& e : enemies) {
        // eye − position points from the enemy to the eye, so a target ahead gives a dot near −1;
        // the absolute value also accepts targets behind, within about 8 degrees of the line.
        if (length(eye - e.position) < 20.0f && abs(dot(view, normalize(eye - e.position))) > 0.99f) {
            if (damage(e, 0.05f)) ++counts.kills;
        }
    }
    return counts;
}

void spawn_enemies(float p)
{
    for (EnemyState& e : enemies) {
        if (e.state != 0.0f) continue;
        const int r = spawn_rand();
        // Example: a draw of 1000 gives 1000/32767 ≈ 0.03, below 0.05, so it spawns; a failed test
        // uses one draw, a spawn four.
        if (p > static_cast<float>(r) / static_cast<float>(SPAWN_RAND_MAX)) {
            const int r1 = spawn_rand();
            const int r2 = spawn_rand();
            const int r3 = spawn_rand();
            // r3 % 5 = 3 gives x = 10; r2 % 2 = 1 gives y = 17.
            e.position = Vec3(static_cast<float>((r3 % 5) * 10 - 20), static_cast<float>((r2 % 2) * 12 + 5),
                              static_cast<float>((r1 % 5) * 10 - 20));
            e.state = SPAWN_STATE;
        }
    }
}

void reset_enemies()
{
    for (EnemyState& e : enemies) e.state = 2.0f;
}

void pack_enemies(Enemy (&block)[NR_ENEMIES])
{
    for (int i = 0; i < NR_ENEMIES; ++i) {
        const EnemyState& e = enemies[i];
        block[i].position = Vec4(e.position.x, e.position.y, e.position.z, e.state);
        block[i].other = Vec4(0.0f, 0.0f, 0.0f, e.health);
    }
}
