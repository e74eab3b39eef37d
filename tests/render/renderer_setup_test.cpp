// intro_init on a real context: the objects it builds, the std140 layout
// the shaders see, shader build errors, the data path of a frame, and a
// window larger than the render size.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "bench/perf/render_views.h"
#include "game/balls.h"
#include "game/camera.h"
#include "game/enemies.h"
#include "game/gpu_blocks.h"
#include "game/start_state.h"
#include "gl_session.h"
#include "render/frame_passes.h"
#include "render/gl_functions.h"
#include "render/renderer.h"

namespace {

// Entry points the tests use beyond the renderer's table.
template <typename F>
F proc(const char* name)
{
    F f = reinterpret_cast<F>(platform_gl_proc(name));
    EXPECT_NE(f, nullptr) << name;
    return f;
}

GLint tex_level(GLuint texture, GLenum name)
{
    glBindTexture(GL_TEXTURE_2D, texture);
    GLint value = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, name, &value);
    return value;
}

GLint tex_param(GLuint texture, GLenum name)
{
    glBindTexture(GL_TEXTURE_2D, texture);
    GLint value = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, name, &value);
    return value;
}

GLint link_status(GLuint program)
{
    GLint status = 0;
    kvglGetProgramiv(program, GL_LINK_STATUS, &status);
    return status;
}

std::string program_log(GLuint program)
{
    char log[1024] = {};
    kvglGetProgramInfoLog(program, sizeof log, nullptr, log);
    return log;
}

class RendererSetup : public ::testing::Test {
protected:
    GlSession gl;
    void open(int width, int height) { ASSERT_TRUE(gl.open(width, height)); }
};

TEST_F(RendererSetup, BuildsProgramsPipelinesTargetAndBuffers)
{
    open(1080, 720);
    game_reset_defaults();
    ASSERT_EQ(intro_init(gl.window), 1);
    EXPECT_TRUE(double_messages().empty());
    EXPECT_EQ(intro_window, gl.window);

    // The game's starting state is set last.
    EXPECT_EQ(fpar[0].w, 0.2f);
    EXPECT_EQ(fpar[3].x, 1.0f);
    EXPECT_EQ(light_block[1].position.x, -24.0f);
    EXPECT_EQ(player.position.x, 0.0f);
    EXPECT_EQ(player.position.y, 1.0f);
    EXPECT_EQ(player.position.z, -10.0f);
    EXPECT_EQ(camera.yaw, static_cast<float>(1.570795));

    // State left bound by the setup, before anything else is touched.
    GLint bound = 0;
    glGetIntegerv(GL_PROGRAM_PIPELINE_BINDING, &bound);
    EXPECT_EQ(static_cast<GLuint>(bound), post_pipeline);
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(static_cast<GLuint>(bound), scene_framebuffer);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(static_cast<GLuint>(bound), scene_depth_texture);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &bound);
    EXPECT_EQ(bound, GL_TEXTURE0);

    for (GLuint program : {vertex_program, scene_program, post_program}) {
        EXPECT_NE(program, 0u);
        EXPECT_EQ(link_status(program), GL_TRUE) << program_log(program);
    }
    auto get_pipeline = proc<PFNGLGETPROGRAMPIPELINEIVPROC>("glGetProgramPipelineiv");
    struct Stage {
        GLuint pipeline;
        GLenum stage;
        GLuint program;
    };
    for (const Stage& s : {Stage{scene_pipeline, GL_VERTEX_SHADER, vertex_program},
                           Stage{scene_pipeline, GL_FRAGMENT_SHADER, scene_program},
                           Stage{post_pipeline, GL_VERTEX_SHADER, vertex_program},
                           Stage{post_pipeline, GL_FRAGMENT_SHADER, post_program}}) {
        GLint program = 0;
        get_pipeline(s.pipeline, s.stage, &program);
        EXPECT_EQ(static_cast<GLuint>(program), s.program);
    }
    auto location = proc<PFNGLGETUNIFORMLOCATIONPROC>("glGetUniformLocation");
    EXPECT_EQ(location(scene_program, "fpar"), 0);
    EXPECT_EQ(location(post_program, "fpar"), 0);

    // Render target.
    auto attachment = proc<PFNGLGETFRAMEBUFFERATTACHMENTPARAMETERIVPROC>(
        "glGetFramebufferAttachmentParameteriv");
    GLint name = 0;
    attachment(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &name);
    EXPECT_EQ(static_cast<GLuint>(name), scene_color_texture);
    attachment(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &name);
    EXPECT_EQ(static_cast<GLuint>(name), scene_depth_texture);
    GLint draw_buffer = 0;
    glGetIntegerv(GL_DRAW_BUFFER0, &draw_buffer);
    EXPECT_EQ(draw_buffer, GL_COLOR_ATTACHMENT0);
    glGetIntegerv(GL_DRAW_BUFFER1, &draw_buffer);
    EXPECT_EQ(draw_buffer, GL_NONE);

    struct Texture {
        GLuint texture;
        GLint format;
    };
    for (const Texture& t : {Texture{scene_color_texture, GL_RGBA8},
                             Texture{scene_depth_texture, GL_DEPTH_COMPONENT32F}}) {
        EXPECT_EQ(tex_level(t.texture, GL_TEXTURE_WIDTH), 1080);
        EXPECT_EQ(tex_level(t.texture, GL_TEXTURE_HEIGHT), 720);
        EXPECT_EQ(tex_level(t.texture, GL_TEXTURE_INTERNAL_FORMAT), t.format);
        EXPECT_EQ(tex_param(t.texture, GL_TEXTURE_IMMUTABLE_FORMAT), GL_TRUE);
        EXPECT_EQ(tex_param(t.texture, GL_TEXTURE_IMMUTABLE_LEVELS), 1);
    }
    EXPECT_EQ(tex_param(scene_color_texture, GL_TEXTURE_MIN_FILTER), GL_NEAREST);
    EXPECT_EQ(tex_param(scene_color_texture, GL_TEXTURE_MAG_FILTER), GL_NEAREST);
    EXPECT_EQ(tex_param(scene_color_texture, GL_TEXTURE_WRAP_S), GL_REPEAT);
    EXPECT_EQ(tex_param(scene_color_texture, GL_TEXTURE_WRAP_T), GL_REPEAT);
    EXPECT_NE(tex_param(scene_depth_texture, GL_TEXTURE_MIN_FILTER), GL_NEAREST);  // left at default

    // Uniform buffers on their binding points, whole range.
    auto get_indexed = proc<PFNGLGETINTEGERI_VPROC>("glGetIntegeri_v");
    auto buffer_param = proc<PFNGLGETBUFFERPARAMETERIVPROC>("glGetBufferParameteriv");
    struct Ubo {
        GLuint buffer;
        GLuint binding;
        GLint size;
    };
    for (const Ubo& u : {Ubo{light_ubo, 0, 256}, Ubo{ball_ubo, 1, 512}, Ubo{enemy_ubo, 2, 256}}) {
        GLint value = 0;
        get_indexed(GL_UNIFORM_BUFFER_BINDING, u.binding, &value);
        EXPECT_EQ(static_cast<GLuint>(value), u.buffer);
        get_indexed(GL_UNIFORM_BUFFER_START, u.binding, &value);
        EXPECT_EQ(value, 0);
        get_indexed(GL_UNIFORM_BUFFER_SIZE, u.binding, &value);
        EXPECT_EQ(value, u.size);
        kvglBindBuffer(GL_UNIFORM_BUFFER, u.buffer);
        buffer_param(GL_UNIFORM_BUFFER, GL_BUFFER_SIZE, &value);
        EXPECT_EQ(value, u.size);
        buffer_param(GL_UNIFORM_BUFFER, GL_BUFFER_USAGE, &value);
        EXPECT_EQ(value, GL_DYNAMIC_DRAW);
    }

    EXPECT_EQ(fpar[0].y, 1080.0f);
    EXPECT_EQ(fpar[0].z, 720.0f);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// The blocks as the scene program sees them match the processor images byte
// for byte: block sizes, binding points, and the offset of every field.
TEST_F(RendererSetup, SceneBlocksMatchTheProcessorImages)
{
    open(1080, 720);
    ASSERT_EQ(intro_init(gl.window), 1);
    auto block_index = proc<PFNGLGETUNIFORMBLOCKINDEXPROC>("glGetUniformBlockIndex");
    auto block_param = proc<PFNGLGETACTIVEUNIFORMBLOCKIVPROC>("glGetActiveUniformBlockiv");
    auto uniform_indices = proc<PFNGLGETUNIFORMINDICESPROC>("glGetUniformIndices");
    auto uniforms_param = proc<PFNGLGETACTIVEUNIFORMSIVPROC>("glGetActiveUniformsiv");

    struct Block {
        const char* name;
        const char* array;
        const char* fields[2];
        int count;
        GLint binding;
        const void* image;
        size_t size;
    };
    const Block blocks[] = {
        {"LightBlock", "lights", {"position", "color"}, NR_LIGHTS, 0, light_block, sizeof light_block},
        {"BallBlock", "balls", {"position", "velocity"}, NR_BALLS, 1, ball_block, sizeof ball_block},
        {"EnemyBlock", "enemies", {"position", "other"}, NR_ENEMIES, 2, enemy_block, sizeof enemy_block},
    };
    // Processor offsets of record i's two fields, from the images themselves.
    auto cpu_offset = [](const Block& b, int i, int field) -> GLint {
        const char* base = static_cast<const char*>(b.image);
        const char* at = nullptr;
        if (b.image == light_block) at = reinterpret_cast<const char*>(field ? &light_block[i].color : &light_block[i].position);
        if (b.image == ball_block) at = reinterpret_cast<const char*>(field ? &ball_block[i].velocity : &ball_block[i].position);
        if (b.image == enemy_block) at = reinterpret_cast<const char*>(field ? &enemy_block[i].other : &enemy_block[i].position);
        return static_cast<GLint>(at - base);
    };
    for (const Block& b : blocks) {
        SCOPED_TRACE(b.name);
        const GLuint index = block_index(scene_program, b.name);
        ASSERT_NE(index, GL_INVALID_INDEX);
        GLint value = 0;
        block_param(scene_program, index, GL_UNIFORM_BLOCK_DATA_SIZE, &value);
        EXPECT_EQ(static_cast<size_t>(value), b.size);
        block_param(scene_program, index, GL_UNIFORM_BLOCK_BINDING, &value);
        EXPECT_EQ(value, b.binding);
        for (int i = 0; i < b.count; ++i) {
            for (int field = 0; field < 2; ++field) {
                const std::string name = std::string(b.array) + "[" + std::to_string(i) + "]." + b.fields[field];
                const char* names[1] = {name.c_str()};
                GLuint uniform = GL_INVALID_INDEX;
                uniform_indices(scene_program, 1, names, &uniform);
                ASSERT_NE(uniform, GL_INVALID_INDEX) << name;  // std140: every member is active
                GLint offset = -1, type = 0;
                uniforms_param(scene_program, 1, &uniform, GL_UNIFORM_OFFSET, &offset);
                uniforms_param(scene_program, 1, &uniform, GL_UNIFORM_TYPE, &type);
                EXPECT_EQ(offset, cpu_offset(b, i, field)) << name;
                EXPECT_EQ(offset, 32 * i + 16 * field) << name;
                EXPECT_EQ(type, GL_FLOAT_VEC4) << name;
            }
        }
    }
}

// A scene text with a syntax error: one "Frag Error!" box with the driver's
// log (line numbers counted from after the #line directive), start-up goes
// on and the post pass still draws the HUD.
TEST_F(RendererSetup, SceneSyntaxErrorIsReportedOnceAndStartUpGoesOn)
{
    open(1080, 720);
    ShaderSources sources = embedded_shader_sources();
    sources.scene =
        "#version 440\n"
        "#line 1 0\n"
        "layout(location = 0) out vec4 color;\n"
        "void main() { color = vec4(1.0) }\n";
    ASSERT_EQ(intro_init_with_sources(gl.window, &sources), 1);
    EXPECT_EQ(link_status(scene_program), GL_FALSE);
    const std::string log = program_log(scene_program);
    EXPECT_FALSE(log.empty());
    EXPECT_NE(log.find("0:2"), std::string::npos) << log;
    ASSERT_EQ(double_messages().size(), 1u);
    EXPECT_EQ(double_messages()[0].caption, "Frag Error!");
    EXPECT_EQ(double_messages()[0].text, log);
    EXPECT_EQ(double_messages()[0].style, MESSAGE_WARNING);

    // The failed scene program is not on the stage: a program that discards
    // every fragment is, so the scene texture keeps what it held.
    GLint stage = 0;
    proc<PFNGLGETPROGRAMPIPELINEIVPROC>("glGetProgramPipelineiv")(scene_pipeline, GL_FRAGMENT_SHADER, &stage);
    EXPECT_NE(static_cast<GLuint>(stage), 0u);
    EXPECT_EQ(link_status(static_cast<GLuint>(stage)), GL_TRUE);
    kvglBindFramebuffer(GL_FRAMEBUFFER, scene_framebuffer);
    glClearColor(0.0f, 0.2f, 0.4f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);

    render_frame_begin(0);
    render_frame_end();
    // Ring pixel at distance 6 right of the centre, read from the window.
    const auto pixel = read_pixels_u8(546, 360, 1, 1);
    EXPECT_TRUE(unorm8_is(pixel[0], 0.3f) && pixel[1] == 255 && unorm8_is(pixel[2], 0.15f))
        << int(pixel[0]) << " " << int(pixel[1]) << " " << int(pixel[2]);
    kvglBindFramebuffer(GL_FRAMEBUFFER, scene_framebuffer);
    const auto scene = read_pixels_u8(540, 360, 1, 1);
    EXPECT_TRUE(scene[0] == 0 && unorm8_is(scene[1], 0.2f) && unorm8_is(scene[2], 0.4f))
        << int(scene[0]) << " " << int(scene[1]) << " " << int(scene[2]);
}

TEST_F(RendererSetup, EachStageReportsUnderItsOwnCaption)
{
    open(1080, 720);
    const char* broken = "#version 440\n#line 1 0\nvoid main() { undefined_name = 1; }\n";
    struct Case {
        int stage;
        const char* caption;
    };
    for (const Case& c : {Case{0, "Error Vert!"}, Case{1, "Frag Error!"}, Case{2, "Error Post!"}}) {
        double_reset();
        ShaderSources sources = embedded_shader_sources();
        if (c.stage == 0) sources.vertex = broken;
        if (c.stage == 1) sources.scene = broken;
        if (c.stage == 2) sources.post = broken;
        ASSERT_EQ(intro_init_with_sources(gl.window, &sources), 1);
        ASSERT_EQ(double_messages().size(), 1u) << c.caption;
        EXPECT_EQ(double_messages()[0].caption, c.caption);
        EXPECT_NE(double_messages()[0].text.find("undefined_name"), std::string::npos)
            << double_messages()[0].text;
    }
}

// A frame carries the three blocks and fpar to the scene program, and the
// scene pass covers the whole texture.
TEST_F(RendererSetup, FrameDeliversBlocksAndFparToTheScenePass)
{
    open(1080, 720);
    ShaderSources sources = embedded_shader_sources();
    sources.scene =
        "#version 440\n"
        "#line 1 0\n"
        "struct Light { vec4 position; vec4 color; };\n"
        "struct Ball { vec4 position; vec4 velocity; };\n"
        "struct Enemy { vec4 position; vec4 other; };\n"
        "layout(location = 0) uniform vec4 fpar[4];\n"
        "layout(std140, binding = 0) uniform LightBlock { Light lights[8]; };\n"
        "layout(std140, binding = 1) uniform BallBlock { Ball balls[16]; };\n"
        "layout(std140, binding = 2) uniform EnemyBlock { Enemy enemies[8]; };\n"
        "in vec2 p;\n"
        "layout(location = 0) out vec4 color;\n"
        "void main() { color = vec4(fpar[0].x - 1.0 + fpar[3].w, lights[1].color.y,\n"
        "                           balls[15].velocity.w, enemies[7].other.w); }\n";
    ASSERT_EQ(intro_init_with_sources(gl.window, &sources), 1);
    ASSERT_TRUE(double_messages().empty());

    light_block[1].color.y = 0.6f;
    ball_block[15].velocity.w = 0.4f;
    enemies[7].health = 0.8f;  // packed into enemy_block by the upload
    enemy_block[7].other.w = 0.0f;
    fpar[3].w = 0.0f;
    render_frame_begin(1200);
    EXPECT_EQ(fpar[0].x, 1.2f);
    render_frame_end();
    EXPECT_EQ(enemy_block[7].other.w, 0.8f);

    GLint bound = -1;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(bound, 0);
    glGetIntegerv(GL_UNIFORM_BUFFER_BINDING, &bound);
    EXPECT_EQ(bound, 0);
    glGetIntegerv(GL_PROGRAM_PIPELINE_BINDING, &bound);
    EXPECT_EQ(static_cast<GLuint>(bound), post_pipeline);
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(bound, 0);

    kvglBindFramebuffer(GL_FRAMEBUFFER, scene_framebuffer);
    const auto pixels = read_pixels_u8(0, 0, 1080, 720);
    size_t wrong = 0;
    for (size_t i = 0; i < pixels.size(); i += 4)
        if (pixels[i] != 51 || pixels[i + 1] != 153 || pixels[i + 2] != 102 || pixels[i + 3] != 204) ++wrong;
    EXPECT_EQ(wrong, 0u) << "first pixel " << int(pixels[0]) << " " << int(pixels[1]) << " "
                         << int(pixels[2]) << " " << int(pixels[3]);
}

// A window larger than the render size: the texture and the resolution in
// fpar stay 1080 x 720, the post pass stretches the texture over the window
// and the ring stays at window pixel (540, 360).
TEST_F(RendererSetup, LargerViewportKeepsTheRenderSize)
{
    open(1280, 800);
    ASSERT_EQ(intro_init(gl.window), 1);
    platform_viewport(1280, 800);
    render_frame_begin(0);
    render_frame_end();
    EXPECT_EQ(tex_level(scene_color_texture, GL_TEXTURE_WIDTH), 1080);
    EXPECT_EQ(tex_level(scene_color_texture, GL_TEXTURE_HEIGHT), 720);
    EXPECT_EQ(fpar[0].y, 1080.0f);
    EXPECT_EQ(fpar[0].z, 720.0f);

    // Left half of the texture dark red, right half dark blue (under the
    // glow threshold); then the post pass alone.
    std::vector<unsigned char> image(1080 * 720 * 4, 0);
    for (int y = 0; y < 720; ++y)
        for (int x = 0; x < 1080; ++x) image[(y * 1080 + x) * 4 + (x < 540 ? 0 : 2)] = 128;
    glBindTexture(GL_TEXTURE_2D, scene_color_texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1080, 720, GL_RGBA, GL_UNSIGNED_BYTE, image.data());
    render_post_pass();

    const auto row = read_pixels_u8(0, 100, 1280, 1);
    EXPECT_EQ(row[639 * 4 + 0], 128);  // the texture's halves meet at the window's middle
    EXPECT_EQ(row[639 * 4 + 2], 0);
    EXPECT_EQ(row[640 * 4 + 0], 0);
    EXPECT_EQ(row[640 * 4 + 2], 128);
    EXPECT_EQ(row[1279 * 4 + 2], 128);
    const auto ring = read_pixels_u8(546, 360, 1, 1);
    EXPECT_TRUE(unorm8_is(ring[0], 0.3f) && ring[1] == 255 && unorm8_is(ring[2], 0.15f))
        << int(ring[0]) << " " << int(ring[1]) << " " << int(ring[2]);
    const auto centre = read_pixels_u8(646, 400, 1, 1);  // 6 pixels right of the window centre
    EXPECT_EQ(centre[0], 0);
    EXPECT_EQ(centre[2], 128);
}

// The automatic scale's resize between frames: new textures of the new size
// on the same framebuffer, the old ones deleted, the resolution in fpar
// following, and the next frame drawn over the whole new size.
TEST_F(RendererSetup, ResizingTheSceneReplacesItsTexturesBetweenFrames)
{
    open(1080, 720);
    render_set_scale(0.5f);
    ASSERT_EQ(intro_init(gl.window), 1);
    const GLuint old_color = scene_color_texture;
    const GLuint old_depth = scene_depth_texture;
    EXPECT_FALSE(render_resize_scene(0.5f));  // same size: nothing to do
    EXPECT_EQ(scene_color_texture, old_color);

    ASSERT_TRUE(render_resize_scene(0.75f));
    EXPECT_EQ(scene_width, 810);
    EXPECT_EQ(scene_height, 540);
    EXPECT_EQ(fpar[0].y, 810.0f);
    EXPECT_EQ(fpar[0].z, 540.0f);
    EXPECT_EQ(tex_level(scene_color_texture, GL_TEXTURE_WIDTH), 810);
    EXPECT_EQ(tex_level(scene_depth_texture, GL_TEXTURE_HEIGHT), 540);
    EXPECT_FALSE(glIsTexture(old_color));
    EXPECT_FALSE(glIsTexture(old_depth));
    kvglBindFramebuffer(GL_FRAMEBUFFER, scene_framebuffer);
    const auto check_status = proc<PFNGLCHECKFRAMEBUFFERSTATUSPROC>("glCheckFramebufferStatus");
    EXPECT_EQ(check_status(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));

    // The starting view as the frame driver publishes it, at the new size.
    render_view_start();
    fpar[0].y = static_cast<float>(scene_width);
    fpar[0].z = static_cast<float>(scene_height);
    render_letterbox = true;
    render_frame_begin(500);
    render_frame_end();
    render_letterbox = false;
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    // The scene pass covered the whole new size: the part beyond the old
    // 540 x 360 is drawn (the start view has no black there).
    kvglBindFramebuffer(GL_FRAMEBUFFER, scene_framebuffer);
    const auto image = read_pixels_u8(0, 0, 810, 540);
    int drawn = 0;
    int beyond = 0;
    for (int y = 0; y < 540; ++y)
        for (int x = 0; x < 810; ++x) {
            if (x < 540 && y < 360) continue;
            const unsigned char* p = &image[(static_cast<size_t>(y) * 810 + x) * 4];
            beyond++;
            if (p[0] + p[1] + p[2] > 0) drawn++;
        }
    EXPECT_GT(drawn, beyond * 9 / 10) << drawn << " of " << beyond;
    render_set_scale(1.0f);
}

}  // namespace
