// Fixture for the per-frame driver on the platform double, without OpenGL:
// a 1080 x 720 window, the game at its start state, the driver reset and
// every outside call of a frame null. TearDown puts the real calls and the
// SDL backend back.
#pragma once

#include "app/frame.h"
#include "app/shell.h"
#include "game/start_state.h"
#include "platform/platform_double.h"

#include <gtest/gtest.h>

class DriverOnDouble : public testing::Test {
protected:
    void SetUp() override
    {
        platform_use_double(true);
        double_reset();
        ASSERT_TRUE(platform_open());
        window_info = WindowInfo{};
        window_info.window = platform_create_window("t", 1080, 720);
        game_reset_defaults();
        game_set_start_state();
        frame_reset();
        frame_calls = FrameCalls{};
    }
    void TearDown() override
    {
        platform_destroy_window(window_info.window);
        window_info = WindowInfo{};
        platform_close();
        frame_calls = frame_default_calls();
        platform_use_double(false);
    }
};
