// The game driven by the Windows build exactly as kolvane-shot --no-render
// drives it on Linux: the real start-up, main loop and frame driver on the
// platform double, a virtual clock at 60 frames a second and a scripted
// player who walks, turns with the arrows and the mouse, looks up and down
// and fires. Every frame's trace line must equal the Linux build's
// (KOLVANE_LINUX_TRACE, with the script KOLVANE_TRACE_SCRIPT, both named by
// scripts/test-windows): same simulation, same view directions.
#include <gtest/gtest.h>

#include "app/frame.h"
#include "app/options.h"
#include "app/shell.h"
#include "game/gpu_blocks.h"
#include "game/spawn_random.h"
#include "game/start_state.h"
#include "platform/platform.h"
#include "platform/platform_double.h"
#include "render/renderer.h"
#include "tools/kolvane-shot/shot_actions.h"
#include "tools/kolvane-shot/shot_script.h"
#include "tools/kolvane-shot/shot_trace.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int FRAMES = 1800;  // 30 s at 60 frames a second
constexpr int FPS = 60;

struct TraceRun {
    std::vector<ShotAction> actions;
    size_t next_action = 0;
    int index = 0;
    std::vector<std::string> lines;
};
TraceRun trace_run;

int32_t frame_time(int i) { return static_cast<int32_t>(static_cast<int64_t>(i) * 1000 / FPS); }

// The main loop tests for the quit message before each pass: posting it
// before the last pass makes that pass the last.
void quit_before(int next) {
    if (next == FRAMES - 1) platform_post_quit();
}

void traced_frame(int32_t t) {
    if (trace_run.index >= FRAMES) return;
    apply_shot_actions(trace_run.actions, &trace_run.next_action, t);
    intro_frame(t);
    std::string line;
    append_trace_line(line, trace_run.index, t);
    trace_run.lines.push_back(line);
    if (++trace_run.index < FRAMES) {
        double_set_time(static_cast<uint32_t>(frame_time(trace_run.index)));
        quit_before(trace_run.index);
    }
}

int init_game_only(PlatformWindow*) {
    fpar[0].y = static_cast<float>(scene_width);
    fpar[0].z = static_cast<float>(scene_height);
    game_set_start_state();
    return 1;
}

void no_music_init() { quit_before(0); }
void no_music_end() {}

// The game, the driver and the options as at program start, as kolvane-shot
// finds them.
void fresh_process_state() {
    game_reset_defaults();
    spawn_rand_restart();
    frame_reset();
    frame_calls = frame_default_calls();
    player_options = PlayerOptions{};
}

// The other tests of this program run the real backend and the real frame
// calls on a fresh game: put them back whatever happens here.
struct RealBackendAfterwards {
    ~RealBackendAfterwards() {
        platform_use_double(false);
        double_reset();
        fresh_process_state();
    }
};

std::string read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(GameTrace, EqualsTheLinuxTraceWithTurning) {
    const char* script_path = std::getenv("KOLVANE_TRACE_SCRIPT");
    const char* trace_path = std::getenv("KOLVANE_LINUX_TRACE");
    ASSERT_TRUE(script_path && trace_path) << "run through scripts/test-windows";
    std::string error;
    ASSERT_TRUE(parse_shot_script(read_file(script_path), script_path, &trace_run.actions, &error)) << error;
    std::vector<std::string> expected;
    std::stringstream linux_trace(read_file(trace_path));
    for (std::string line; std::getline(linux_trace, line);) expected.push_back(line + "\n");
    ASSERT_EQ(expected.size(), static_cast<size_t>(FRAMES)) << trace_path;

    const RealBackendAfterwards restore;
    fresh_process_state();
    player_options.gamepad = false;
    platform_use_double(true);
    double_reset();
    double_use_gl(false);
    double_set_sleep_advances(false);
    double_set_echo_messages(true);
    double_set_cursor(PlatformPoint{WINDOW_CLIENT_WIDTH / 2, WINDOW_CLIENT_HEIGHT / 2});
    double_set_time(0);
    frame_calls.rebuild_shaders = nullptr;
    frame_calls.restart_music = nullptr;
    frame_calls.gpu_begin = nullptr;
    frame_calls.gpu_end = nullptr;

    const GameHooks hooks{init_game_only, traced_frame, no_music_init, no_music_end};
    ASSERT_EQ(run_game(hooks), 0);
    ASSERT_EQ(trace_run.lines.size(), static_cast<size_t>(FRAMES));
    for (int i = 0; i < FRAMES; ++i)
        ASSERT_EQ(trace_run.lines[i], expected[i]) << "frame " << i << " differs first";
}

}  // namespace
