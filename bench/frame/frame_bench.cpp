// One call of the per-frame driver without OpenGL, on the platform double:
// the processor's whole share of a frame (balls, input, enemies, rules,
// aim ray). Held keys keep the walking, turning and firing paths busy.
#include "app/frame.h"
#include "app/shell.h"
#include "game/start_state.h"
#include "platform/platform_double.h"

#include <benchmark/benchmark.h>

namespace {

void setup(bool fire)
{
    platform_use_double(true);
    double_reset();
    platform_open();
    window_info = WindowInfo{};
    window_info.window = platform_create_window("bench", 1080, 720);
    game_reset_defaults();
    game_set_start_state();
    frame_reset();
    frame_calls = FrameCalls{};
    double_set_cursor(PlatformPoint{540, 360});
    double_key_down(KEY_W);
    double_key_down(KEY_LEFT);
    if (fire) double_key_down(KEY_MOUSE_LEFT);
}

void teardown()
{
    platform_destroy_window(window_info.window);
    window_info = WindowInfo{};
    platform_close();
    platform_use_double(false);
}

void BM_IntroFrameWithoutGl(benchmark::State& state)
{
    setup(state.range(0) != 0);
    int32_t t = 0;
    for (auto _ : state) {
        intro_frame(t);
        t += 16;
        benchmark::DoNotOptimize(t);
    }
    teardown();
}
BENCHMARK(BM_IntroFrameWithoutGl)->Arg(0)->Arg(1)->ArgName("fire");

}  // namespace
