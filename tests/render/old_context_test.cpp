// Start-up on a context older than the renderer needs (run with Mesa
// reporting OpenGL 3.3 without GL_ARB_separate_shader_objects).
#include <gtest/gtest.h>

#include <cstdlib>

#include "gl_session.h"
#include "render/gl_functions.h"
#include "render/renderer.h"

namespace {

TEST(OldContext, IntroInitFailsBeforeCreatingAnything)
{
    // Mesa reads these when the display is set up, before the context.
    setenv("MESA_GL_VERSION_OVERRIDE", "3.3COMPAT", 1);
    setenv("MESA_EXTENSION_OVERRIDE", "-GL_ARB_separate_shader_objects", 1);
    GlSession gl;
    ASSERT_TRUE(gl.open(1080, 720));
    const GlContextInfo info = gl_current_context_info();
    ASSERT_EQ(info.major, 3) << glGetString(GL_VERSION);
    ASSERT_EQ(info.minor, 3);
    // The lookup alone would accept the function the context lacks.
    EXPECT_NE(platform_gl_proc("glCreateShaderProgramv"), nullptr);
    ASSERT_FALSE(info.has_extension("GL_ARB_separate_shader_objects"));
    EXPECT_TRUE(info.has_extension("GL_ARB_framebuffer_object"));  // the query itself works

    EXPECT_EQ(intro_init(gl.window), 0);
    for (int slot = 0; slot < GL_FUNCTION_COUNT; ++slot)
        EXPECT_EQ(gl_functions[slot], nullptr) << gl_function_names[slot];
    EXPECT_EQ(vertex_program, 0u);
    EXPECT_EQ(scene_program, 0u);
    EXPECT_EQ(post_pipeline, 0u);
    EXPECT_EQ(scene_framebuffer, 0u);
    EXPECT_EQ(light_ubo, 0u);
    EXPECT_TRUE(double_messages().empty());
}

}  // namespace
