// Test hooks of the page, called by the page's script in its test modes
// (web/shell.js: ?test=frame0, ?test=trace) and read by scripts/test-web
// through the browser:
// - kv_test_frame0 starts the game as the page does and renders the first
//   frame, at loop time 0 from the start state, then reads the window's
//   image back: the frame kolvane-shot --frames 1 writes.
// - kv_test_bad_shader starts the game with a scene shader that does not
//   compile: the page must show the compiler's log as its message.
// - kv_test_state gives the running game's state as a trace line.
// - kv_test_trace runs a kolvane-shot input script for a number of frames on
//   the platform's test double, without rendering, and returns the game
//   trace kolvane-shot --no-render --trace writes for the same script and
//   frame times (the same script parser, action player and trace lines,
//   tools/kolvane-shot/shot_*.cpp, compiled into the page).
#include "app/frame.h"
#include "app/options.h"
#include "app/shell.h"
#include "game/gpu_blocks.h"
#include "game/start_state.h"
#include "platform/platform.h"
#include "platform/platform_double.h"
#include "render/renderer.h"
#include "tools/kolvane-shot/shot_actions.h"
#include "tools/kolvane-shot/shot_script.h"
#include "tools/kolvane-shot/shot_trace.h"

#include <emscripten/emscripten.h>

#include <GLES3/gl3.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void no_music() {}

std::vector<uint8_t> frame_pixels;  // RGB, top row first

struct TraceRun {
    std::vector<int32_t> times;
    std::vector<ShotAction> actions;
    size_t next_action = 0;
    int index = 0;
    std::string out;
};

TraceRun trace;

// kolvane-shot's loop quits before its last frame's pass; the same here.
void post_quit_before(int next_index) {
    if (next_index == static_cast<int>(trace.times.size()) - 1) platform_post_quit();
}

void trace_frame(int32_t t) {
    if (trace.index >= static_cast<int>(trace.times.size())) return;
    apply_shot_actions(trace.actions, &trace.next_action, t);
    intro_frame(t);
    append_trace_line(trace.out, trace.index, t);
    trace.index++;
    if (trace.index < static_cast<int>(trace.times.size())) {
        double_set_time(static_cast<uint32_t>(trace.times[trace.index]));
        post_quit_before(trace.index);
    }
}

// The game part of intro_init without a renderer, as kolvane-shot --no-render.
int init_without_gl(PlatformWindow*) {
    fpar[0].y = static_cast<float>(scene_width);
    fpar[0].z = static_cast<float>(scene_height);
    game_set_start_state();
    return 1;
}

void trace_music_init() { post_quit_before(0); }

char* copy_out(const std::string& text) {
    char* out = static_cast<char*>(std::malloc(text.size() + 1));
    if (out) std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

}  // namespace

// Starts the game on the page's canvas and draws its first frame at loop time
// 0; returns the image as RGB bytes, top row first (1080 x 720), or null when
// the start-up failed (the page then shows why).
extern "C" EMSCRIPTEN_KEEPALIVE const uint8_t* kv_test_frame0() {
    const GameHooks hooks{intro_init, intro_frame, no_music, no_music};
    frame_reset();
    frame_calls = frame_default_calls();
    if (game_start(hooks) != 0) return nullptr;
    game_pass(hooks, 0);
    // Read before the browser takes the drawing buffer to present it.
    constexpr int W = WINDOW_CLIENT_WIDTH;
    constexpr int H = WINDOW_CLIENT_HEIGHT;
    std::vector<uint8_t> rgba(static_cast<size_t>(W) * H * 4);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    if (glGetError() != GL_NO_ERROR) return nullptr;
    frame_pixels.resize(static_cast<size_t>(W) * H * 3);
    for (int y = 0; y < H; ++y) {
        const uint8_t* from = rgba.data() + static_cast<size_t>(H - 1 - y) * W * 4;
        uint8_t* to = frame_pixels.data() + static_cast<size_t>(y) * W * 3;
        for (int x = 0; x < W; ++x) {
            to[3 * x + 0] = from[4 * x + 0];
            to[3 * x + 1] = from[4 * x + 1];
            to[3 * x + 2] = from[4 * x + 2];
        }
    }
    return frame_pixels.data();
}

namespace {

// The embedded scene text with a line that no compiler accepts.
int init_with_broken_scene(PlatformWindow* window) {
    ShaderSources sources = embedded_shader_sources();
    static std::string broken;
    broken = std::string(sources.scene) + "\nthis line is not GLSL;\n";
    sources.scene = broken.c_str();
    return intro_init_with_sources(window, &sources);
}

}  // namespace

// Starts the game as the page does, but with the broken scene shader;
// returns game_start's status (0: the start goes on without the scene pass).
extern "C" EMSCRIPTEN_KEEPALIVE int kv_test_bad_shader() {
    const GameHooks hooks{init_with_broken_scene, intro_frame, no_music, no_music};
    frame_reset();
    frame_calls = frame_default_calls();
    return game_start(hooks);
}

// The running game's state now, as one trace line (JSON); the caller
// frees it. The play test reads it to see keys and clicks reach the game.
extern "C" EMSCRIPTEN_KEEPALIVE char* kv_test_state() {
    std::string line;
    append_trace_line(line, -1, last_frame_time);
    return copy_out(line);
}

// Runs script (a kolvane-shot script's text) for frames frames step ms
// apart, as kolvane-shot --frames FRAMES --step STEP --script FILE
// --no-render --trace. Returns the trace (one JSON line per frame), or a text
// starting with "error: "; the caller frees it.
extern "C" EMSCRIPTEN_KEEPALIVE char* kv_test_trace(const char* script, int frames, int step) {
    trace = TraceRun{};
    if (frames < 1 || step < 0) return copy_out("error: frames must be at least 1 and step at least 0");
    std::string error;
    if (!parse_shot_script(script, "script", &trace.actions, &error)) return copy_out("error: " + error);
    for (int i = 0; i < frames; ++i) trace.times.push_back(i * step);

    player_options = PlayerOptions{};
    player_options.gamepad = false;
    platform_use_double(true);
    double_reset();
    double_use_gl(false);
    double_set_sleep_advances(false);
    double_set_echo_messages(true);
    double_set_cursor(PlatformPoint{WINDOW_CLIENT_WIDTH / 2, WINDOW_CLIENT_HEIGHT / 2});
    double_set_time(0);

    frame_reset();
    frame_calls = FrameCalls{};  // no rebuild, no music, no GPU passes

    const GameHooks hooks{init_without_gl, trace_frame, trace_music_init, no_music};
    const int status = run_game(hooks);
    platform_use_double(false);
    if (status != 0) return copy_out("error: the game's start-up failed");
    if (!double_messages().empty())
        return copy_out("error: the game reported an error: " + double_messages().front().caption + ": " +
                        double_messages().front().text);
    if (trace.index != frames) return copy_out("error: the main loop ended early");
    return copy_out(trace.out);
}
