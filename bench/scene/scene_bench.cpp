// Cost of the scene pass at 1080 x 720 on the machine's OpenGL renderer
// (without a display: the SDL offscreen driver). Each iteration draws one
// full frame and waits for it.
//
// --scene-source=FILE builds the scene program from FILE instead of the
// embedded text, to time a candidate shader against the built-in one.
#include <benchmark/benchmark.h>

#include <GL/gl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "game/balls.h"
#include "game/camera.h"
#include "game/gpu_blocks.h"
#include "game/rules.h"
#include "game/start_state.h"
#include "platform/platform.h"
#include "render/frame_passes.h"
#include "render/gl_functions.h"
#include "render/renderer.h"

namespace {

bool open_renderer(const char* scene_path)
{
    if (!platform_open()) return false;
    PlatformWindow* window = platform_create_window("scene bench", RENDER_WIDTH, RENDER_HEIGHT);
    if (!window) return false;
    PlatformContext* context = platform_create_context(window);
    if (!context || !platform_make_current(window, context)) return false;
    ShaderSources sources = embedded_shader_sources();
    std::string scene_text;
    if (scene_path) {
        std::ifstream file(scene_path);
        if (!file) return false;
        std::stringstream text;
        text << file.rdbuf();
        scene_text = text.str();
        sources.scene = scene_text.c_str();
    }
    if (!intro_init_with_sources(window, &sources)) return false;
    GLint linked = 0;
    kvglGetProgramiv(scene_program, GL_LINK_STATUS, &linked);
    glViewport(0, 0, RENDER_WIDTH, RENDER_HEIGHT);
    return linked != 0;
}

// The game as it starts, half a second in, seen from the player's eye.
void start_state()
{
    game_reset_defaults();
    game_set_start_state();
    fpar[0] = Vec4(0.5f, static_cast<float>(RENDER_WIDTH), static_cast<float>(RENDER_HEIGHT), 0.0f);
    const Vec3 eye = eye_position(false), view = camera_forward();
    fpar[1] = Vec4(eye.x, eye.y, eye.z, fpar[1].w);
    fpar[2] = Vec4(view.x, view.y, view.z, fpar[2].w);
    publish_energy();
    pack_balls(ball_block);
}

void draw_frames(benchmark::State& state)
{
    kvglBindFramebuffer(GL_FRAMEBUFFER, scene_framebuffer);
    kvglBindProgramPipeline(scene_pipeline);
    render_upload_blocks();
    for (auto _ : state) {
        render_scene_pass();
        glFinish();
    }
}

// The starting view with the ball gun.
void BM_ScenePassStart(benchmark::State& state)
{
    start_state();
    draw_frames(state);
}

// The laser firing: beam drawn, flash light with its shadow rays on.
void BM_ScenePassLaser(benchmark::State& state)
{
    start_state();
    fpar[3].x = 0.0f;
    const Vec3 view = camera_forward();
    light_block[2].color = Vec4(0.8f, 0.8f, 1.2f, 2.0f);
    light_block[2].position = Vec4(fpar[1].x + view.x * 12.0f, fpar[1].y + view.y * 12.0f,
                                   fpar[1].z + view.z * 12.0f, 1.0f);
    draw_frames(state);
}

BENCHMARK(BM_ScenePassStart)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);
BENCHMARK(BM_ScenePassLaser)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

}  // namespace

int main(int argc, char** argv)
{
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("KOLVANE_NO_DIALOGS", "1", 0);
    const char* scene_path = nullptr;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--scene-source=", 15) == 0) scene_path = argv[i] + 15;
    benchmark::Initialize(&argc, argv);
    if (!open_renderer(scene_path)) {
        std::fprintf(stderr, "scene_bench: no OpenGL 4.4 context or the scene shader did not build\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
