// The renderer's two passes at 1080 x 720 on the machine's OpenGL (without
// a display: SDL's offscreen driver; Mesa llvmpipe here): the scene pass
// into the texture and the post pass to the window, each timed alone with
// glFinish, from the starting view and from a view into the hall with
// enemies and the laser firing; and the scene pass of the hall at the
// render scales 1, 0.5 and 0.25 (the scaled texture's pixels, as the game
// draws them with --scale).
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

#include "bench/perf/render_views.h"
#include "platform/platform.h"
#include "render/frame_passes.h"
#include "render/gl_functions.h"
#include "render/renderer.h"

namespace {

bool open_renderer(const char* scene_path)
{
    if (!platform_open()) return false;
    PlatformWindow* window = platform_create_window("render bench", RENDER_WIDTH, RENDER_HEIGHT);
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

void scene_frames(benchmark::State& state)
{
    kvglBindFramebuffer(GL_FRAMEBUFFER, scene_framebuffer);
    kvglBindProgramPipeline(scene_pipeline);
    render_upload_blocks();
    for (auto _ : state) {
        render_scene_pass();
        glFinish();
    }
}

void post_frames(benchmark::State& state)
{
    kvglBindFramebuffer(GL_FRAMEBUFFER, scene_framebuffer);
    kvglBindProgramPipeline(scene_pipeline);
    render_upload_blocks();
    render_scene_pass();
    glFinish();
    for (auto _ : state) {
        render_post_pass();
        glFinish();
    }
}

// The scene pass at a render scale of state.range(0) percent: the scaled
// size in fpar and the viewport, as the game's letterboxed frames have them.
void BM_ScenePassScaled_HallLaser(benchmark::State& state)
{
    int width = 0;
    int height = 0;
    render_scaled_size(static_cast<float>(state.range(0)) / 100.0f, &width, &height);
    render_view_hall_laser();
    fpar[0].y = static_cast<float>(width);
    fpar[0].z = static_cast<float>(height);
    glViewport(0, 0, width, height);
    scene_frames(state);
    glViewport(0, 0, RENDER_WIDTH, RENDER_HEIGHT);
    state.counters["pixels"] = static_cast<double>(width) * height;
}

void BM_ScenePass_Start(benchmark::State& state) { render_view_start(); scene_frames(state); }
void BM_ScenePass_HallLaser(benchmark::State& state) { render_view_hall_laser(); scene_frames(state); }
void BM_PostPass_Start(benchmark::State& state) { render_view_start(); post_frames(state); }
void BM_PostPass_HallLaser(benchmark::State& state) { render_view_hall_laser(); post_frames(state); }

BENCHMARK(BM_ScenePass_Start)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ScenePass_HallLaser)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ScenePassScaled_HallLaser)->Arg(100)->Arg(50)->Arg(25)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_PostPass_Start)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_PostPass_HallLaser)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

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
        std::fprintf(stderr, "perf_render_bench: no OpenGL 4.4 context or a shader did not build\n");
        return 1;
    }
    for (int v = 0; v < RENDER_VIEW_COUNT; ++v)
        benchmark::RegisterBenchmark((std::string("BM_SceneView/") + RENDER_VIEWS[v].name).c_str(),
                                     [v](benchmark::State& state) {
                                         RENDER_VIEWS[v].set();
                                         scene_frames(state);
                                     })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(3);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
