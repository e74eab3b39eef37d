// The rebuild of the scene and post-processing shaders on a real context,
// from a temporary copy of shaders/: build errors, corrections, includes and
// missing output files, judged by the message boxes and by the images the
// two passes draw.
#include <GL/gl.h>
#include <GL/glext.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "game/camera.h"
#include "game/gpu_blocks.h"
#include "game/rules.h"
#include "gl_session.h"
#include "render/frame_passes.h"
#include "render/gl_functions.h"
#include "render/renderer.h"
#include "render/scene_variants.h"
#include "render/shader_rebuild.h"
#include "shader_folder.h"

namespace {

constexpr int W = RENDER_WIDTH;
constexpr int H = RENDER_HEIGHT;
constexpr int SCENE_PART_W = 360;
constexpr int SCENE_PART_H = 240;

GLint link_status(GLuint program)
{
    GLint status = 0;
    kvglGetProgramiv(program, GL_LINK_STATUS, &status);
    return status;
}

// The program on the fragment stage of a pipeline (0: none).
GLuint fragment_stage(GLuint pipeline)
{
    using GetPipelineiv = void(APIENTRYP)(GLuint, GLenum, GLint*);
    const auto get = reinterpret_cast<GetPipelineiv>(platform_gl_proc("glGetProgramPipelineiv"));
    GLint program = -1;
    get(pipeline, GL_FRAGMENT_SHADER, &program);
    return static_cast<GLuint>(program);
}

class Rebuild : public ::testing::Test {
protected:
    ShaderFolder folder;
    GlSession gl;

    void SetUp() override
    {
        ASSERT_TRUE(gl.open(W, H));
        ASSERT_EQ(intro_init(gl.window), 1);
        ASSERT_TRUE(double_messages().empty());
        publish_view(eye_position(false), camera_forward());
    }

    // Fills the scene texture with a flat colour that stays below the glow
    // threshold, so the post pass copies it unchanged away from the HUD.
    void clear_scene_texture()
    {
        kvglBindFramebuffer(GL_FRAMEBUFFER, scene_framebuffer);
        glClearColor(0.2f, 0.4f, 0.6f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    }

    // One frame's GPU work at 2 s with the starting view over the lower-left
    // width x height of the target (a part, to spare the software renderer
    // the full scene); returns that part of the scene texture.
    std::vector<unsigned char> draw_frame(int width = SCENE_PART_W, int height = SCENE_PART_H)
    {
        glViewport(0, 0, width, height);
        render_frame_begin(2000);
        render_frame_end();
        kvglBindFramebuffer(GL_FRAMEBUFFER, scene_framebuffer);
        return read_pixels_u8(0, 0, width, height);
    }

    // The lower-left width x height of the window after a frame.
    std::vector<unsigned char> window_part(int width = SCENE_PART_W, int height = SCENE_PART_H)
    {
        kvglBindFramebuffer(GL_FRAMEBUFFER, 0);
        return read_pixels_u8(0, 0, width, height);
    }

    // A pixel of the window after the frame.
    std::vector<unsigned char> window_pixel(int x, int y)
    {
        kvglBindFramebuffer(GL_FRAMEBUFFER, 0);
        return read_pixels_u8(x, y, 1, 1);
    }
};

const std::vector<unsigned char> CLEAR_TEXEL = {51, 102, 153, 255};

bool every_texel_is(const std::vector<unsigned char>& image, const std::vector<unsigned char>& texel)
{
    for (size_t i = 0; i < image.size(); i += 4)
        if (!std::equal(texel.begin(), texel.end(), image.begin() + i)) return false;
    return true;
}

TEST_F(Rebuild, SceneSyntaxErrorThenCorrectionRestoresTheImage)
{
    const std::vector<unsigned char> reference = draw_frame();
    ASSERT_FALSE(every_texel_is(reference, CLEAR_TEXEL));
    ASSERT_FALSE(every_texel_is(reference, std::vector<unsigned char>(reference.begin(), reference.begin() + 4)))
        << "the starting view should not be one flat colour";

    // The frame's specialised program was built at start-up, in its own pipeline.
    const int variant = scene_variant_for_frame();
    ASSERT_NE(scene_variant_pipeline(variant), scene_pipeline);

    const std::string source = folder.read("shaders/fragment_shader.glsl");
    folder.write("shaders/fragment_shader.glsl", source + "void broken() { x = ; }\n");
    const GLuint old_program = scene_program;
    rebuild_scene_shader();
    // The specialised programs follow the text: none links, so the frames
    // fall back to the (failed) general program.
    for (int v = 0; v < SCENE_VARIANTS; ++v) EXPECT_EQ(scene_variant_pipeline(v), scene_pipeline) << v;

    EXPECT_NE(scene_program, old_program);
    EXPECT_EQ(link_status(scene_program), GL_FALSE);
    ASSERT_EQ(double_messages().size(), 1u);
    EXPECT_EQ(double_messages()[0].caption, "Frag Error!");
    EXPECT_EQ(double_messages()[0].style, MESSAGE_WARNING);
    char log[1024] = {};
    kvglGetProgramInfoLog(scene_program, sizeof log, nullptr, log);
    EXPECT_EQ(double_messages()[0].text, log);
    EXPECT_NE(double_messages()[0].text.find("error"), std::string::npos) << log;

    // The scene pass draws nothing; the post pass still copies the texture
    // and draws the HUD over it.
    clear_scene_texture();
    EXPECT_TRUE(every_texel_is(draw_frame(W, H), CLEAR_TEXEL));
    const auto ring = window_pixel(546, 360);
    EXPECT_TRUE(unorm8_is(ring[0], 0.3f) && ring[1] == 255 && unorm8_is(ring[2], 0.15f))
        << int(ring[0]) << " " << int(ring[1]) << " " << int(ring[2]);
    const auto away = window_pixel(100, 100);
    EXPECT_EQ(std::vector<unsigned char>(away.begin(), away.begin() + 3),
              std::vector<unsigned char>(CLEAR_TEXEL.begin(), CLEAR_TEXEL.begin() + 3));

    folder.write("shaders/fragment_shader.glsl", source);
    rebuild_scene_shader();
    EXPECT_EQ(double_messages().size(), 1u);
    EXPECT_EQ(link_status(scene_program), GL_TRUE);
    EXPECT_EQ(fragment_stage(scene_pipeline), scene_program);
    EXPECT_NE(scene_variant_pipeline(variant), scene_pipeline);
    EXPECT_TRUE(draw_frame() == reference);
}

TEST_F(Rebuild, MissingOutputShowsTwoBoxesAndKeepsTheOldPrograms)
{
    const std::vector<unsigned char> reference_scene = draw_frame();
    const std::vector<unsigned char> reference_window = window_part();

    struct Row {
        void (*rebuild)();
        const char* source;
        const char* output;
        const char* missing_caption;
        GLuint* program;
        GLuint pipeline;
    };
    const Row rows[] = {
        {rebuild_scene_shader, "shaders/fragment_shader.glsl", "shaders/fragment_shader.glsl.pr",
         "Unable to load frag shader!", &scene_program, scene_pipeline},
        {rebuild_post_shader, "shaders/post_processing_shader.glsl",
         "shaders/post_processing_shader.glsl.pr", "Unable to load post processing shader!",
         &post_program, post_pipeline},
    };
    for (const Row& row : rows) {
        // No output, and no source for the preprocessor to write one from.
        folder.remove(row.output);
        folder.remove(row.source);
        const GLuint old_program = *row.program;
        const size_t before = double_messages().size();
        row.rebuild();

        ASSERT_EQ(double_messages().size(), before + 2) << row.source;
        const DoubleMessage& first = double_messages()[before];
        EXPECT_EQ(first.caption, "Error: couldn't load shader");
        EXPECT_EQ(first.text, row.output);
        EXPECT_EQ(first.style, MESSAGE_ERROR);
        EXPECT_EQ(double_messages()[before + 1].caption, row.missing_caption);
        EXPECT_EQ(double_messages()[before + 1].style, MESSAGE_WARNING);
        EXPECT_EQ(*row.program, old_program);
        EXPECT_EQ(fragment_stage(row.pipeline), old_program);
    }

    EXPECT_TRUE(draw_frame() == reference_scene);
    EXPECT_TRUE(window_part() == reference_window);
}

// The post shader split into a main file that includes its body: an error
// in the included file is reported at that file's line, the post pass then
// draws nothing, and the corrected body gives the original image back.
TEST_F(Rebuild, PostShaderThroughAnIncludeErrorThenCorrection)
{
    glViewport(0, 0, W, H);
    auto post_pass_image = [&]() {
        kvglBindFramebuffer(GL_FRAMEBUFFER, 0);
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        render_post_pass();
        return read_pixels_u8(0, 0, W, H);
    };
    clear_scene_texture();
    const std::vector<unsigned char> reference = post_pass_image();

    // The body: everything after the version and #line lines.
    const std::string source = folder.read("shaders/post_processing_shader.glsl");
    size_t body_start = source.find('\n', source.find("#line")) + 1;
    ASSERT_EQ(source.compare(0, 13, "#version 440\n"), 0);
    const std::string body = source.substr(body_start);
    folder.write("shaders/post_processing_shader.glsl",
                 "#version 440\n#line 1 0\n#include \"hud/body.glsl\"\n");
    std::filesystem::create_directory(folder.root / "shaders" / "hud");
    folder.write("shaders/hud/body.glsl", "// first\n// second\nint broken = ;\n" + body);

    rebuild_post_shader();
    ASSERT_EQ(double_messages().size(), 1u);
    EXPECT_EQ(double_messages()[0].caption, "PostProcessing Error!");
    EXPECT_EQ(double_messages()[0].style, MESSAGE_WARNING);
    // Source string 1 (the first included file), line 3.
    EXPECT_NE(double_messages()[0].text.find("1:3("), std::string::npos) << double_messages()[0].text;
    EXPECT_TRUE(every_texel_is(post_pass_image(), {0, 0, 0, 255}));

    folder.write("shaders/hud/body.glsl", body);
    rebuild_post_shader();
    EXPECT_EQ(double_messages().size(), 1u);
    EXPECT_EQ(link_status(post_program), GL_TRUE);
    EXPECT_TRUE(post_pass_image() == reference);
}

}  // namespace
