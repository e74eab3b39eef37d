// The pseudo-random integers of enemy spawning: uniform in 0..32767, from
// a fixed start state that is never seeded, so every run draws the same
// sequence. Nothing else in the game draws from it.
#pragma once

constexpr int SPAWN_RAND_MAX = 32767;

int spawn_rand();
// Puts the generator back to its fixed start state (for tests; the game
// itself never calls it).
void spawn_rand_restart();
