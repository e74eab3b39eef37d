/*
 * Runs the scene shader for tests and reads its output back. scene_open makes the window and
 * context once and runs intro_init; every render after it assumes it returned true.
 * scene_start_state and scene_set_view fill fpar. Both render paths bind a framebuffer and
 * pipeline, upload the blocks, scissor to a rectangle, draw, and read the whole image back in
 * top-down rows. scene_render_region uses the renderer's 8-bit scene framebuffer.
 * scene_render_float draws a program from scene_build_program into a float target made on first
 * use, so NaN and infinity survive.
 */
#include "tests/scene/scene_harness.h"

#include <GL/gl.h>

#include <algorithm>
#include <cstdio>
#include <png.h>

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
// The first outcome is cached, so later calls return it without making a second window.
bool opened = false;
bool open_ok = false;
// Zero until the first scene_render_float creates the RGBA32F target.
GLuint float_framebuffer = 0;
GLuint float_texture = 0;

// The bound framebuffer's whole image, its rows put from the top down.
template <typename T>
std::vector<T> read_top_down(GLenum type)
{
    // Elements per row, four channels each: 1080 wide gives 4320.
    const size_t row = static_cast<size_t>(RENDER_WIDTH) * 4;
    std::vector<T> bottom_up(row * RENDER_HEIGHT);
    // Alignment 1 leaves no padding between rows, whatever the element type.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, RENDER_WIDTH, RENDER_HEIGHT, GL_RGBA, type, bottom_up.data());
    std::vector<T> rows(bottom_up.size());
    // glReadPixels puts the bottom row first, so row RENDER_HEIGHT-1-y of the read lands at row y.
    for (int y = 0; y < RENDER_HEIGHT; ++y)
        std::copy_n(bottom_up.begin() + static_cast<long>((RENDER_HEIGHT - 1 - y) * row), row,
                    rows.begin() + static_cast<long>(y * row));
    return rows;
}

// Binds framebuffer and pipeline, uploads the blocks and limits drawing to
// the rectangle (x, y from the top left, w x h) until the scissor test is
// switched off again.
void begin_scene_pass(GLuint framebuffer, GLuint pipeline, int x, int y, int w, int h)
{
    kvglBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    kvglBindProgramPipeline(pipeline);
    render_upload_blocks();
    glEnable(GL_SCISSOR_TEST);
    // The GL scissor counts from the bottom left: y 430, h 40 in a 720-high image gives 720-430-40
    // = 250.
    glScissor(x, RENDER_HEIGHT - y - h, w, h);
}
}  // namespace

bool scene_open()
{
    if (opened) return open_ok;
    opened = true;
    if (!platform_open()) return false;
    PlatformWindow* window = platform_create_window("scene test", RENDER_WIDTH, RENDER_HEIGHT);
    if (!window) return false;
    PlatformContext* context = platform_create_context(window);
    if (!context || !platform_make_current(window, context)) return false;
    if (!intro_init(window)) return false;
    GLint linked = 0;
    // intro_init can succeed with an unlinked scene_program, so the link status is checked here.
    kvglGetProgramiv(scene_program, GL_LINK_STATUS, &linked);
    if (!linked) return false;
    glViewport(0, 0, RENDER_WIDTH, RENDER_HEIGHT);
    open_ok = true;
    return true;
}

void scene_start_state(float time)
{
    game_reset_defaults();
    game_set_start_state();
    fpar[0] = Vec4(time, static_cast<float>(RENDER_WIDTH), static_cast<float>(RENDER_HEIGHT), 0.0f);
    scene_set_view(eye_position(false), camera_forward());
    publish_energy();
    pack_balls(ball_block);
}

void scene_set_view(Vec3 eye, Vec3 view)
{
    // Only xyz are written; the w components of fpar[1] and fpar[2] keep their values.
    fpar[1] = Vec4(eye.x, eye.y, eye.z, fpar[1].w);
    fpar[2] = Vec4(view.x, view.y, view.z, fpar[2].w);
}

SceneImage scene_render()
{
    return scene_render_region(0, 0, RENDER_WIDTH, RENDER_HEIGHT);
}

SceneImage scene_render_region(int x, int y, int w, int h)
{
    begin_scene_pass(scene_framebuffer, scene_pipeline, x, y, w, h);
    render_scene_pass();
    // Without this, later clears and passes would touch only the last rectangle.
    glDisable(GL_SCISSOR_TEST);

    SceneImage image;
    image.width = RENDER_WIDTH;
    image.height = RENDER_HEIGHT;
    // The whole image is read, so pixels outside the rectangle show what the texture held before.
    image.rgba = read_top_down<uint8_t>(GL_UNSIGNED_BYTE);
    return image;
}

SceneProgram scene_build_program(const std::string& text, std::string* log)
{
    SceneProgram scene;
    const char* source = text.c_str();
    scene.program = kvglCreateShaderProgramv(GL_FRAGMENT_SHADER, 1, &source);
    GLint linked = 0;
    kvglGetProgramiv(scene.program, GL_LINK_STATUS, &linked);
    if (!linked) {
        // The log is cut to 1023 characters plus the terminator.
        char buffer[1024] = {};
        kvglGetProgramInfoLog(scene.program, sizeof buffer, nullptr, buffer);
        if (log) *log = buffer;
        return SceneProgram{};
    }
    kvglGenProgramPipelines(1, &scene.pipeline);
    kvglUseProgramStages(scene.pipeline, GL_VERTEX_SHADER_BIT, vertex_program);
    kvglUseProgramStages(scene.pipeline, GL_FRAGMENT_SHADER_BIT, scene.program);
    return scene;
}

SceneFloatImage scene_render_float(const SceneProgram& scene, int x, int y, int w, int h)
{
    if (!float_framebuffer) {
        glGenTextures(1, &float_texture);
        glBindTexture(GL_TEXTURE_2D, float_texture);
        kvglTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA32F, RENDER_WIDTH, RENDER_HEIGHT);
        glBindTexture(GL_TEXTURE_2D, 0);
        kvglGenFramebuffers(1, &float_framebuffer);
        kvglBindFramebuffer(GL_FRAMEBUFFER, float_framebuffer);
        kvglFramebufferTexture(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, float_texture, 0);
        const GLenum draw_buffer = GL_COLOR_ATTACHMENT0;
        kvglDrawBuffers(1, &draw_buffer);
    }
    kvglBindFramebuffer(GL_FRAMEBUFFER, float_framebuffer);
    // The clear runs before begin_scene_pass enables the scissor, so every pixel outside the
    // rectangle reads 0 rather than a previous variant's output.
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    begin_scene_pass(float_framebuffer, scene.pipeline, x, y, w, h);
    // A separable program holds its own uniforms, so all four fpar vectors go to this program at
    // location 0.
    kvglProgramUniform4fv(scene.program, 0, 4, &fpar[0].x);
    // The rectangle spans clip space from -1 to 1, so the fragment stage runs for every pixel the
    // scissor lets through.
    glRects(-1, -1, 1, 1);
    glDisable(GL_SCISSOR_TEST);

    SceneFloatImage image;
    image.width = RENDER_WIDTH;
    image.height = RENDER_HEIGHT;
    image.rgba = read_top_down<float>(GL_FLOAT);
    // The renderer's framebuffer is bound again so passes that follow draw where they expect.
    kvglBindFramebuffer(GL_FRAMEBUFFER, scene_framebuffer);
    return image;
}

bool is_sky(const SceneImage& image, int x, int y)
{
    return image.at(x, y, 2) == 255;
}

bool scene_write_png(const SceneImage& image, const char* path)
{
    FILE* file = std::fopen(path, "wb");
    if (!file) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // libpng jumps back here on any later error, and the structures and file are freed.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < image.height; ++y)
        png_write_row(png, image.rgba.data() + static_cast<size_t>(y) * image.width * 4);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return true;
}
