#include "game/balls.h"

#include "game/collision.h"

using namespace kv;

BallState balls[NR_BALLS];
BallState& player = balls[0];

namespace {

constexpr float MAX_STEP = 0.03f;
constexpr int MAX_SUBSTEPS = 16;
constexpr int SWEEP_STEPS = 400;

// Moves b through the level for dt seconds; returns whether a contact of
// the step had a normal pointing upwards (y > 0.2).
bool sweep(BallState& b, float dt)
{
    bool ground = false;
    float remaining = dt;
    for (int i = 0; i < MAX_SUBSTEPS && remaining > 0.0f; ++i) {
        const float speed = length(b.velocity);
        if (speed == 0.0f) break;
        const Vec3 dir = normalize(b.velocity);
        const Vec3 c = collision_normal(b.position);
        const float reach = speed * remaining;
        MarchResult m =
            sphere_march(b.position + dir * 0.01f + c * 0.01f, dir, SWEEP_STEPS, b.radius, reach);
        if (!m.hit || m.distance > reach) {
            b.position += b.velocity * remaining;
            break;
        }
        m.normal = collision_normal(m.position);  // only a contact needs it
        const float inside = collision_sdf(b.position);
        if (inside < 0.0f) b.position += m.normal * (-collision_sdf(b.position));
        if (m.normal.y > 0.2f) ground = true;
        b.position += dir * m.distance;
        remaining -= m.distance / speed;
        // Tangential part kept, outgoing normal part scaled by restitution.
        b.velocity = reflect(b.velocity, m.normal);
        b.velocity += m.normal * (-dot(m.normal, b.velocity)) * (1.0f - b.restitution);
    }
    return ground;
}

void player_after_step(BallState& b)
{
    // The body's own ground test; its sub-step contacts do not count.
    b.on_ground = b.radius / 2.0f + 0.05f > collision_sdf(b.position + Vec3(0.0f, -b.radius / 2.0f, 0.0f));
    if (b.on_ground) b.velocity = b.velocity * 0.5f;
    // Jump pads at (+-19, +-10), below y = 2 only.
    if (length(Vec2(abs(b.position.x) - 19.0f, abs(b.position.z) - 10.0f)) < 3.0f && b.position.y < 2.0f) {
        b.velocity.y = 40.0f;
        b.position.y += 1.0f;
        b.on_ground = false;
    }
    // Above 7 units per second the horizontal velocity is cut to a unit vector.
    const float horizontal = length(xz(b.velocity));
    if (horizontal > 7.0f) {
        b.velocity.x /= horizontal;
        b.velocity.z /= horizontal;
    }
}

}  // namespace

void update_balls(float dt)
{
    // A negative step (a clock going backwards) would run gravity upwards.
    dt = max(min(dt, MAX_STEP), 0.0f);
    for (BallState& b : balls) {
        if (b.gravity) b.velocity += Vec3(0.0f, -60.0f, 0.0f) * dt;
        const bool ground = sweep(b, dt);
        if (b.is_player) {
            player_after_step(b);
        } else {
            b.on_ground = ground || b.radius + 0.05f > collision_sdf(b.position);
            if (b.on_ground) b.velocity = b.velocity * 0.5f;
        }
    }
}

void pack_balls(Ball (&block)[NR_BALLS])
{
    for (int i = 0; i < NR_BALLS; ++i) {
        const BallState& b = balls[i];
        block[i].position = Vec4(b.position.x, b.position.y, b.position.z, b.radius);
        block[i].velocity = Vec4(b.velocity.x, b.velocity.y, b.velocity.z, b.radius);
    }
}
