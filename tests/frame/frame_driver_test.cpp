// The per-frame driver called directly on the platform double, without
// OpenGL: the rebuild chord, mouse look, the outside calls of a frame.
#include "driver_on_double.h"
#include "game/balls.h"
#include "game/camera.h"
#include "game/enemies.h"
#include "game/gpu_blocks.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

std::vector<std::string> calls;

void count_rebuild() { calls.push_back("rebuild"); }
void count_restart() { calls.push_back("restart"); }
void count_begin(int32_t t) { calls.push_back("begin " + std::to_string(t)); }
void count_end() { calls.push_back("end"); }

class Driver : public DriverOnDouble {
protected:
    void SetUp() override
    {
        DriverOnDouble::SetUp();
        if (HasFatalFailure()) return;
        frame_calls = FrameCalls{count_rebuild, count_restart, count_begin, count_end};
        calls.clear();
        double_set_cursor(PlatformPoint{540, 360});
    }
    int sleeps_of_200()
    {
        int n = 0;
        for (const std::string& line : double_journal()) n += line == "sleep 200";
        return n;
    }
};

TEST_F(Driver, RebuildChordWaitsForMoreThan200msSinceItWasLastSeen)
{
    double_key_down(KEY_CTRL);
    double_key_down(KEY_S);
    struct Step {
        int32_t t;
        int rebuilds;  // total after the frame
    };
    // 0 - 0 is not more than 200; 150 apart is too close (but moves the mark);
    // 201 apart rebuilds again.
    const Step steps[] = {{0, 0}, {150, 0}, {300, 0}, {501, 1}, {700, 1}, {901, 2}};
    for (const Step& s : steps) {
        intro_frame(s.t);
        EXPECT_EQ(shader_rebuilds, s.rebuilds) << "t " << s.t;
        EXPECT_EQ(rebuild_key_time, s.t);
    }
    EXPECT_EQ(sleeps_of_200(), 2);
    double_key_up(KEY_S);
    intro_frame(2000);
    EXPECT_EQ(shader_rebuilds, 2);
    EXPECT_EQ(rebuild_key_time, 901);
}

TEST_F(Driver, HeldChordRebuildsEveryFrameOfTheRealLoopBecauseTheRebuildSleeps)
{
    // Through the shell: the double's clock advances by every sleep, so the
    // frame after a rebuild comes more than 200 ms later. The first frame
    // takes 500 ms more.
    double_key_down(KEY_CTRL);
    double_key_down(KEY_S);
    static std::vector<int32_t> times;
    times.clear();
    GameHooks hooks{
        [](PlatformWindow*) { return 1; },
        [](int32_t t) {
            intro_frame(t);
            times.push_back(t);
            if (times.size() == 1) double_advance_time(500);
            if (times.size() == 4) platform_post_quit();
        },
        [] {}, [] {}};
    platform_destroy_window(window_info.window);
    platform_close();
    ASSERT_EQ(run_game(hooks), 0);
    // 0: too soon after the initial mark of 0; then each frame 1 ms after
    // the previous rebuild's 200 ms sleep.
    EXPECT_EQ(times, (std::vector<int32_t>{0, 501, 702, 903, 1104}));
    EXPECT_EQ(shader_rebuilds, 4);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "rebuild"), 4);
    ASSERT_TRUE(platform_open());
    window_info = WindowInfo{};
    window_info.window = platform_create_window("t", 1080, 720);
}

TEST_F(Driver, MouseLookTurnsByTheOffsetFromTheClientCentreAndPutsTheCursorBack)
{
    double_set_client_origin(PlatformPoint{100, 50});
    intro_frame(0);
    intro_frame(10);
    intro_frame(30);  // frame_ms 20, rate 1
    ASSERT_EQ(frame_ms, 20.0f);
    const float yaw = camera.yaw;
    const float pitch = camera.pitch;
    const int hides = double_hide_cursor_count();
    double_set_cursor(PlatformPoint{100 + 540 + 60, 50 + 360 - 30});
    intro_frame(50);
    EXPECT_NEAR(camera.yaw - yaw, 60 * 0.1 * 0.01, 1e-6);
    EXPECT_NEAR(camera.pitch - pitch, 30 * 0.1 * 0.01, 1e-6);
    EXPECT_EQ(platform_cursor_screen().x, 100 + 540);
    EXPECT_EQ(platform_cursor_screen().y, 50 + 360);
    EXPECT_EQ(double_hide_cursor_count(), hides + 1);
}

TEST_F(Driver, FailedClientConversionSkipsMouseLookAndHidingButNotTheKeys)
{
    intro_frame(0);
    intro_frame(10);
    intro_frame(30);
    double_set_screen_to_client_fails(true);
    double_set_cursor(PlatformPoint{900, 100});
    double_key_down(KEY_RIGHT);
    const float yaw = camera.yaw;
    const float pitch = camera.pitch;
    const int hides = double_hide_cursor_count();
    intro_frame(50);
    EXPECT_NEAR(camera.yaw - yaw, 2 * 0.01, 1e-6);  // the arrow alone
    EXPECT_EQ(camera.pitch, pitch);
    EXPECT_EQ(platform_cursor_screen().x, 900);
    EXPECT_EQ(double_hide_cursor_count(), hides);
}

TEST_F(Driver, FrameCallsComeInStepOrderAndEnemiesArePackedWithoutGpu)
{
    intro_frame(59990);
    intro_frame(60005);
    EXPECT_EQ(calls, (std::vector<std::string>{"begin 59990", "end", "restart", "begin 60005", "end"}));
    EXPECT_EQ(music_restarts, 1);

    frame_calls = FrameCalls{};
    enemies[0].state = 0.5f;
    enemies[0].position = Vec3(1.0f, 2.0f, 3.0f);
    enemy_block[0] = Enemy{};
    intro_frame(60020);
    EXPECT_EQ(enemy_block[0].position.x, 1.0f);
    EXPECT_EQ(enemy_block[0].position.w, enemies[0].state);
}

TEST_F(Driver, FreeFlyMovesTheCameraNotTheBody)
{
    double_key_down(KEY_F7);
    intro_frame(0);
    intro_frame(10);
    double_key_up(KEY_F7);
    double_key_down(KEY_W);
    double_key_down(KEY_SHIFT);
    const Vec3 camera_before = camera.position;
    intro_frame(30);  // rate 1, speed 0.8
    EXPECT_TRUE(free_fly);
    EXPECT_NEAR(camera.position.z - camera_before.z, 0.8f, 1e-5f);
    EXPECT_EQ(player.velocity.z, 0.0f);
    EXPECT_EQ(fpar[1].z, camera.position.z);  // the eye follows the camera
}

}  // namespace
