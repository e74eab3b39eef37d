// Every game test starts from the program-start defaults of all globals
// and the spawn generator's fixed start state.
#pragma once

#include <gtest/gtest.h>

#include "game/spawn_random.h"
#include "game/start_state.h"
#include "game/vec.h"

class GameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        game_reset_defaults();
        spawn_rand_restart();
    }
};

inline void expect_near3(Vec3 got, Vec3 want, float tol)
{
    EXPECT_NEAR(got.x, want.x, tol);
    EXPECT_NEAR(got.y, want.y, tol);
    EXPECT_NEAR(got.z, want.z, tol);
}
