// A frame of the driver allocates nothing: the test binary's operator new is
// counted while frames with held keys, mouse look and firing run (on the
// platform double, without OpenGL).
#include "alloc_counter.h"
#include "app/frame.h"
#include "app/shell.h"
#include "game/start_state.h"
#include "platform/platform_double.h"

#include <gtest/gtest.h>

namespace {

TEST(FrameNoAlloc, FramesOfTheDriverAllocateNothing)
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
    double_key_down(KEY_W);
    double_key_down(KEY_RIGHT);
    double_key_down(KEY_MOUSE_LEFT);

    const long before = allocation_count();
    for (int32_t frame = 0; frame < 200; ++frame) {
        double_set_cursor(PlatformPoint{540 + frame % 7, 360 - frame % 5});
        if (frame == 100) double_key_down(KEY_2);
        intro_frame(frame * 16 + 59000);  // crosses a minute
    }
    EXPECT_EQ(allocation_count() - before, 0);
    EXPECT_EQ(music_restarts, 1);

    platform_destroy_window(window_info.window);
    window_info = WindowInfo{};
    platform_close();
    frame_calls = frame_default_calls();
    platform_use_double(false);
}

}  // namespace
