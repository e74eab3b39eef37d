// Cost of the per-frame ball step and of the collision field.
#include <cstring>

#include <benchmark/benchmark.h>

#include "game/balls.h"
#include "game/collision.h"
#include "game/start_state.h"

namespace {

// Worst case: all 16 balls skim the floor slab, sunk into it just so far
// that every march step of the sweep (which starts 0.01 off the surface) is
// 0.0006 long. Each sweep then runs its 400 steps, ends as a contact well
// short of its reach and starts the next sub-step: 16 balls x 16 sub-steps
// x 400 field evaluations per update.
void set_up_grazing(BallState (&setup)[NR_BALLS])
{
    for (int i = 0; i < NR_BALLS; ++i) {
        BallState& b = setup[i];
        b = BallState{};
        b.radius = 0.5f;
        b.gravity = false;
        b.restitution = 1.0f;
        b.position = Vec3(-20.0f + 0.5f * float(i), -0.25f + b.radius - 0.0094f, -10.0f + 0.25f * float(i));
        b.velocity = Vec3(1000.0f, 0.0f, 0.0f);
    }
}

void BM_UpdateBallsWorstCase(benchmark::State& state)
{
    game_reset_defaults();
    BallState setup[NR_BALLS];
    set_up_grazing(setup);
    for (auto _ : state) {
        std::memcpy(static_cast<void*>(balls), setup, sizeof balls);
        update_balls(0.03f);
        benchmark::DoNotOptimize(balls);
    }
}
BENCHMARK(BM_UpdateBallsWorstCase)->Unit(benchmark::kMillisecond);

void BM_UpdateBallsStartState(benchmark::State& state)
{
    game_reset_defaults();
    game_set_start_state();
    BallState setup[NR_BALLS];
    std::memcpy(static_cast<void*>(setup), balls, sizeof balls);
    for (auto _ : state) {
        std::memcpy(static_cast<void*>(balls), setup, sizeof balls);
        update_balls(1.0f / 60.0f);
        benchmark::DoNotOptimize(balls);
    }
}
BENCHMARK(BM_UpdateBallsStartState)->Unit(benchmark::kMicrosecond);

void BM_CollisionSdf(benchmark::State& state)
{
    Vec3 p(1.0f, 2.0f, -10.0f);
    for (auto _ : state) {
        benchmark::DoNotOptimize(collision_sdf(p));
        p.x += 0.001f;
    }
}
BENCHMARK(BM_CollisionSdf);

}  // namespace
