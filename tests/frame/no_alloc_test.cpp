// A frame of the driver allocates nothing: the test binary's operator new is
// counted while frames with held keys, mouse look and firing run (on the
// platform double, without OpenGL).
#include "alloc_counter.h"
#include "driver_on_double.h"

namespace {

using FrameNoAlloc = DriverOnDouble;

TEST_F(FrameNoAlloc, FramesOfTheDriverAllocateNothing)
{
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
}

}  // namespace
